// The lease refresh where NetworkManager is out of reach: the systemd-networkd fallback is
// run directly with the interface's name, and the whole run stays within its time bound.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/lease_refresh.h"
#include "support/temp_dir.h"

namespace tolm3 {
namespace {

class LeaseRefreshTest : public ::testing::Test {
 protected:
  test::TempDir dir_;

  // A stand-in for networkctl: records its arguments, then runs `tail`.
  std::string FakeNetworkctl(const std::string& tail) {
    const std::string path = dir_ / "networkctl";
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" > '" << (dir_ / "args") << "'\n" << tail << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  std::string Args() {
    std::ifstream in(dir_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  LeaseRefreshOptions Options(const std::string& networkctl) {
    LeaseRefreshOptions options;
    options.bus_address = "unix:path=" + (dir_ / "no-bus");  // no NetworkManager there
    options.networkctl = networkctl;
    options.timeout = std::chrono::milliseconds(2000);
    return options;
  }
};

TEST_F(LeaseRefreshTest, UnknownInterfaceIsReportedWithoutRunningAnything) {
  const auto options = Options(FakeNetworkctl("exit 0"));
  EXPECT_EQ(RefreshAddressLease(0, options), LeaseRefreshResult::kNoInterface);
  EXPECT_EQ(RefreshAddressLease(999999, options), LeaseRefreshResult::kNoInterface);
  EXPECT_EQ(Args(), "");
}

TEST_F(LeaseRefreshTest, FallsBackToNetworkctlRenewOfTheInterface) {
  EXPECT_EQ(RefreshAddressLease(1, Options(FakeNetworkctl("exit 0"))), LeaseRefreshResult::kRefreshed);
  EXPECT_EQ(Args(), "renew lo\n");
}

TEST_F(LeaseRefreshTest, FailuresAndHangsEndAsFailedInTime) {
  EXPECT_EQ(RefreshAddressLease(1, Options(FakeNetworkctl("exit 1"))), LeaseRefreshResult::kFailed);
  EXPECT_EQ(RefreshAddressLease(1, Options(dir_ / "missing")), LeaseRefreshResult::kFailed);

  auto options = Options(FakeNetworkctl("exec sleep 30"));
  options.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RefreshAddressLease(1, options), LeaseRefreshResult::kFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tolm3
