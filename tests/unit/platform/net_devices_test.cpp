/*
 * Checks the network-device listing against a fixture sysfs tree under the build's test data
 * directory, against a tree that does not exist, and against the running system's own devices.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net_devices.h"

namespace tolm3 {
namespace {

const std::string kData = TOLM3_TEST_DATA_DIR;

TEST(ListNetDevices, ReadsFixtureTreeSortedWithDriverAndModel) {
  // The fixture holds four interfaces and they come back sorted by name; the description joins
  // driver and model, is empty for lo, and physical is false for lo and veth7.
  const std::vector<NetDevice> devices = ListNetDevices(kData + "/sysfs-plain/sys");
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].name, "enp0s25");
  EXPECT_EQ(devices[0].description, "e1000e 82574L Gigabit Network Connection");
  EXPECT_TRUE(devices[0].physical);
  EXPECT_EQ(devices[1].name, "lo");
  EXPECT_EQ(devices[1].description, "");
  EXPECT_FALSE(devices[1].physical);
  EXPECT_EQ(devices[2].name, "veth7");
  EXPECT_FALSE(devices[2].physical);
  // No hardware-database entry: the driver name alone.
  EXPECT_EQ(devices[3].name, "wlp3s0");
  EXPECT_EQ(devices[3].description, "iwlwifi");
  EXPECT_TRUE(devices[3].physical);
}

TEST(ListNetDevices, MissingTreeGivesEmptyList) {
  EXPECT_TRUE(ListNetDevices(kData + "/no-such-sysfs/sys").empty());
}

// Relies only on the host having a loopback interface named lo, which must be reported as not
// physical.
TEST(ListNetDevices, RealSystemListsLoopbackAsVirtual) {
  bool saw_lo = false;
  for (const NetDevice& d : ListNetDevices()) {
    if (d.name == "lo") {
      saw_lo = true;
      EXPECT_FALSE(d.physical);
    }
  }
  EXPECT_TRUE(saw_lo);
}

}  // namespace
}  // namespace tolm3
