#include "guard/sharing_shutdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/dbus_standin.h"

namespace tolm3 {
namespace {

using test::DbusStandin;
using Calls = std::vector<std::string>;

const std::string kShared(SharingServices()[0].platform_name);
const std::string kHelper(SharingServices()[1].platform_name);

// The two calls logged when a unit is looked up: LoadUnit, then LoadState.
Calls Open(const std::string& unit) { return {"LoadUnit " + unit, "LoadState " + unit}; }
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Wired, Wi-Fi as a client, Wi-Fi as an access point: only the last is switched off.
const std::vector<DbusStandin::ActiveConnection> kConnections = {
    {"802-3-ethernet", {}}, {"802-11-wireless", {2}}, {"802-11-wireless", {3}}};
// Each connection's Type is read; only wireless ones get Devices and the Mode of each device,
// named connection_device, and only connection 2 is deactivated.
const Calls kAccessPoints = {"ActiveConnections", "Type 0", "Type 1", "Devices 1", "Mode 1_0",
                             "Type 2", "Devices 2", "Mode 2_0", "DeactivateConnection 2"};

DbusStandin::Config Standin(std::map<std::string, std::string> units) {
  DbusStandin::Config config;
  config.units = std::move(units);
  config.active = kConnections;
  return config;
}

class SharingShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }

  Calls Run(DbusStandin::Config config, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    DbusStandin standin(bus_.address(), std::move(config));
    EXPECT_TRUE(standin.ready());
    StopConnectionSharing({bus_.address(), timeout});
    return standin.Calls();
  }

  test::PrivateBus bus_;
};

TEST_F(SharingShutdownTest, StopsBothUnitsThenAccessPoints) {
  const Calls calls = Run(Standin({{kShared, "loaded"}, {kHelper, "loaded"}}));
  EXPECT_EQ(calls, Join({Open(kShared), {"StopUnit " + kShared + " replace"}, Open(kHelper),
                         {"StopUnit " + kHelper + " replace"}, kAccessPoints}));
}

TEST_F(SharingShutdownTest, MissingSharingUnitEndsTheRun) {
  // Without the first unit nothing is stopped, and the helper is not even looked up.
  EXPECT_EQ(Run(Standin({{kHelper, "loaded"}})), Open(kShared));
}

TEST_F(SharingShutdownTest, MissingHelperUnitLeavesAccessPointsAlone) {
  // With the helper missing, the first unit is still stopped, but the access-point walk never
  // starts.
  EXPECT_EQ(Run(Standin({{kShared, "loaded"}})),
            Join({Open(kShared), {"StopUnit " + kShared + " replace"}, Open(kHelper)}));
}

TEST_F(SharingShutdownTest, NoServiceManagerOnTheBusTouchesNothing) {
  DbusStandin::Config config = Standin({{kShared, "loaded"}, {kHelper, "loaded"}});
  config.systemd = false;
  // With no service manager the standin logs no call at all, not even a lookup.
  EXPECT_EQ(Run(config), Calls{});
}

TEST_F(SharingShutdownTest, UnansweredStopIsBoundedAndTheRunGoesOn) {
  DbusStandin::Config config = Standin({{kShared, "loaded"}, {kHelper, "loaded"}});
  config.hang = {"StopUnit " + kShared + " replace"};
  const auto start = std::chrono::steady_clock::now();
  // The hung StopUnit waits only for the 300 ms timeout, and the full sequence still follows
  // within the 10 s bound.
  const Calls calls = Run(config, std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(calls, Join({Open(kShared), {"StopUnit " + kShared + " replace"}, Open(kHelper),
                         {"StopUnit " + kHelper + " replace"}, kAccessPoints}));
}

TEST_F(SharingShutdownTest, UnreachableBusReturnsSilently) {
  const auto start = std::chrono::steady_clock::now();
  // Connecting fails at once, well before the 5 s timeout.
  StopConnectionSharing({"unix:path=/nonexistent/tolm3-bus", std::chrono::seconds(5)});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(SharingShutdownTest, WorkersDoNotPileUp) {
  DbusStandin::Config config = Standin({{kShared, "loaded"}, {kHelper, "loaded"}});
  config.hang = {"StopUnit " + kShared + " replace"};
  DbusStandin standin(bus_.address(), config);
  ASSERT_TRUE(standin.ready());
  const SharingShutdownOptions options{bus_.address(), std::chrono::milliseconds(500)};
  ASSERT_TRUE(StartSharingShutdown(options));
  // The first worker hangs for up to 500 ms on StopUnit, so this second start overlaps it.
  EXPECT_FALSE(StartSharingShutdown(options));  // the first is still waiting for its answer
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (SharingShutdownRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(SharingShutdownRunning());
  const Calls calls = standin.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "DeactivateConnection 2");
  // A single ActiveConnections call shows that only one worker ran the access-point walk.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ActiveConnections"), 1);
}

}  // namespace
}  // namespace tolm3
