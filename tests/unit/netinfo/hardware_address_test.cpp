/*
 * Tests LookupHardwareAddress through three fake sources: a default-interface query with a chosen
 * result code, a device list, and per-device permanent-address answers that record who was asked.
 * The cases expect only physical devices whose description is a prefix of the interface
 * description to be asked, in list order, and the first non-zero answer to be written. When no
 * device gives one, the result is -3 and the interface's current address is written instead. A
 * failed query gives -1 and an empty device list gives -2. The last test runs against the
 * machine's real devices.
 */
#include "netinfo/hardware_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/adapters.h"

namespace tolm3 {
namespace {

// Devices in list order with what each driver answers (nullopt: cannot be asked).
struct FakeCards {
  // Zero makes the query succeed and copy interface into the caller's output; any other value is
  // returned with the output untouched.
  int query_result = 0;
  DefaultInterface interface{3, {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}, 6,
                             "e1000e Intel 82574L Gigabit Network Connection"};
  std::vector<NetDevice> devices;
  // Read with operator[], so a device that has no entry answers nullopt.
  std::map<std::string, std::optional<HardwareAddress>> answers;
  std::vector<std::string> asked;

  HardwareLookupSources Sources() {
    HardwareLookupSources s;
    s.query_default_interface = [this](DefaultInterface& out) {
      if (query_result == 0) out = interface;
      return query_result;
    };
    s.devices = [this] { return devices; };
    s.permanent_address = [this](const std::string& name) {
      asked.push_back(name);
      return answers[name];
    };
    return s;
  }
};

constexpr HardwareAddress kFactory{0x00, 0x1b, 0x21, 0x0a, 0x0b, 0x0c};
constexpr HardwareAddress kOther{0x00, 0x1b, 0x21, 0x99, 0x98, 0x97};
constexpr HardwareAddress kZeros{};

class LookupHardwareAddressTest : public ::testing::Test {
 protected:
  // text and index start as sentinel values, so a test can tell whether either was written.
  int Run() { return LookupHardwareAddress(text, index, cards.Sources()); }
  FakeCards cards;
  std::string text = "untouched";
  std::int32_t index = -100;
};

TEST_F(LookupHardwareAddressTest, DescriptionWithSuffixMatchesThePlainDevice) {
  cards.interface.description += " - Packet Scheduler Miniport";
  cards.devices = {{"enp1s0", "r8169", true}, {"enp2s0", "e1000e Intel 82574L", true}};
  cards.answers["enp1s0"] = kOther;
  cards.answers["enp2s0"] = kFactory;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(text, "00:1b:21:0a:0b:0c");
  EXPECT_EQ(index, 3);
  EXPECT_EQ(cards.asked, std::vector<std::string>{"enp2s0"});
}

// "E1000E" fails on letter case, and the longer description is not a prefix of the interface's, so
// no device is asked and the fallback gives -3.
TEST_F(LookupHardwareAddressTest, MatchIsByPrefixAndCaseSensitive) {
  cards.devices = {{"a", "E1000E", true}, {"b", "e1000e Intel 82574L Gigabit Network Connection X", true}};
  cards.answers["a"] = kOther;
  cards.answers["b"] = kOther;
  EXPECT_EQ(Run(), -3);
  EXPECT_TRUE(cards.asked.empty());
}

// An empty description is a prefix of any text, so usb0 matches; its nullopt answer moves the walk
// on to enp2s0.
TEST_F(LookupHardwareAddressTest, EmptyDescriptionMatchesAndTheWalkGoesOnWhenItCannotAnswer) {
  cards.devices = {{"usb0", "", true}, {"enp2s0", "e1000e", true}};
  cards.answers["usb0"] = std::nullopt;
  cards.answers["enp2s0"] = kFactory;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(text, "00:1b:21:0a:0b:0c");
  EXPECT_EQ(cards.asked, (std::vector<std::string>{"usb0", "enp2s0"}));
}

// The second Run reuses text; when both answers are zero the result is -3 and text is overwritten
// with the current address.
TEST_F(LookupHardwareAddressTest, AllZeroAnswerIsNoAnswer) {
  cards.devices = {{"first", "e1000e", true}, {"second", "e1000e Intel", true}};
  cards.answers["first"] = kZeros;
  cards.answers["second"] = kFactory;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(text, "00:1b:21:0a:0b:0c");

  cards.answers["second"] = kZeros;
  EXPECT_EQ(Run(), -3);
  EXPECT_EQ(text, "02:aa:bb:cc:dd:ee") << "falls back to the current address, never zeros";
}

// Devices flagged as not physical are skipped, even when the name equals the interface
// description.
TEST_F(LookupHardwareAddressTest, VirtualLinksAreNotEntries) {
  cards.interface.description = "veth0";
  cards.devices = {{"veth0", "", false}, {"lo", "", false}};
  cards.answers["veth0"] = kFactory;
  EXPECT_EQ(Run(), -3);
  EXPECT_TRUE(cards.asked.empty());
  EXPECT_EQ(text, "02:aa:bb:cc:dd:ee");
}

// A two-byte current address is padded with zeros to six groups.
TEST_F(LookupHardwareAddressTest, FallbackPadsAShortCurrentAddressWithZeros) {
  cards.interface.address = {0x12, 0x34};
  cards.interface.address_length = 2;
  cards.devices = {{"lo", "", false}};
  EXPECT_EQ(Run(), -3);
  EXPECT_EQ(text, "12:34:00:00:00:00");
}

// Both failure codes of the query become -1, and neither output is written.
TEST_F(LookupHardwareAddressTest, NoDefaultInterfaceWritesNothing) {
  for (int code : {-1, -2}) {
    cards.query_result = code;
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(index, -100);
  }
}

// With no devices, the index from the query is written but the text is not.
TEST_F(LookupHardwareAddressTest, NoDevicesListedWritesTheIndexOnly) {
  EXPECT_EQ(Run(), -2);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(text, "untouched");
}

// The machine's own physical interface answers with its real factory address.
TEST(LookupHardwareAddressSystemTest, PhysicalInterfaceGivesItsPermanentAddress) {
  std::vector<NetDevice> devices = ListNetDevices();
  // Picks the first device flagged physical whose permanent address reads as non-zero; a machine
  // without one skips the test.
  auto physical = std::find_if(devices.begin(), devices.end(), [](const NetDevice& d) {
    auto permanent = ReadPermanentAddress(d.name);
    return d.physical && permanent && *permanent != HardwareAddress{};
  });
  if (physical == devices.end()) GTEST_SKIP() << "this machine has no physical network device";

  // The interface index is found by name in the adapter list; 0 stands for not found, which the
  // assertion below rejects.
  const std::int32_t if_index = [&] {
    for (const AdapterInfo& a : ReadAdapters().adapters)
      if (a.name == physical->name) return a.index;
    return 0;
  }();
  ASSERT_GT(if_index, 0);
  std::optional<InterfaceRow> row = ReadInterfaceRow(if_index);
  ASSERT_TRUE(row);
  // The interface row's description should be the device description, or the device name when that
  // description is empty.
  EXPECT_EQ(row->description, physical->description.empty() ? physical->name : physical->description);

  // Route-independent: the interface is taken as the default-route interface.
  HardwareLookupSources sources = SystemHardwareLookupSources();
  // Copies the row's index, description and at most 8 address bytes into the query result, and
  // always reports success.
  sources.query_default_interface = [&](DefaultInterface& out) {
    out.index = row->index;
    out.address_length = std::min<std::size_t>(row->address.size(), 8);
    std::copy_n(row->address.begin(), out.address_length, out.address.begin());
    out.description = row->description;
    return 0;
  };
  std::string text;
  std::int32_t index = 0;
  ASSERT_EQ(LookupHardwareAddress(text, index, sources), 0);
  // The expected text is the device's permanent address read again, and it must not be all zeros.
  HardwareAddress expected = *ReadPermanentAddress(physical->name);
  EXPECT_EQ(text, FormatHardwareAddress(expected.data(), expected.size()));
  EXPECT_NE(text, "00:00:00:00:00:00");
  EXPECT_EQ(index, if_index);
}

}  // namespace
}  // namespace tolm3
