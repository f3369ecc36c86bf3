// Runs the inspection and the ping against a network namespace built for the test: two veth
// links with a default route each, the gateways in a second namespace. Nothing leaves them.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/settings_record.h"
#include "netinfo/adapter_inspection.h"
#include "netinfo/diagnosis.h"
#include "netinfo/hardware_address.h"
#include "platform/dhcp_server.h"
#include "platform/dns_servers.h"
#include "platform/process_run.h"
#include "support/temp_dir.h"

namespace tolm3 {
namespace {

using namespace std::chrono_literals;

// Returns the first executable ip found in a fixed list of paths, or an empty string when none is
// found.
std::string IpProgram() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

class NetnsTest : public ::testing::Test {
 protected:
  // Building namespaces needs root. Without it the test fails, unless TOLM3_ALLOW_SKIP_ROOT_TESTS
  // is set, which turns the failure into a skip.
  void SetUp() override {
    if (::geteuid() != 0) {
      if (std::getenv("TOLM3_ALLOW_SKIP_ROOT_TESTS"))
        GTEST_SKIP() << "needs root to build a network namespace";
      FAIL() << "needs root to build a network namespace "
                "(set TOLM3_ALLOW_SKIP_ROOT_TESTS to skip)";
    }
    ip_ = IpProgram();
    ASSERT_FALSE(ip_.empty()) << "the ip program is missing";
    // The process id plus a per-process counter keeps namespace names distinct across concurrent
    // test processes and across tests within one process.
    static std::atomic<int> counter{0};
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
    client_ = "tolm3-ni-c-" + tag;
    peer_ = "tolm3-ni-p-" + tag;

    // The client namespace holds the wa and wb veth ends; the peer namespace holds their partners,
    // pa and pb, which carry the gateway addresses.
    Ip({"netns", "add", client_});
    Ip({"netns", "add", peer_});
    Ip({"-n", client_, "link", "set", "lo", "up"});
    Ip({"-n", peer_, "link", "set", "lo", "up"});
    // wa: 10.231.1.2/24 via 10.231.1.1 metric 20; wb: 10.231.2.2/25 via 10.231.2.1 metric 10.
    Ip({"-n", client_, "link", "add", "wa", "address", "02:00:5e:10:00:0a", "type", "veth",
        "peer", "name", "pa", "netns", peer_});
    Ip({"-n", client_, "link", "add", "wb", "address", "02:00:5e:10:00:0b", "type", "veth",
        "peer", "name", "pb", "netns", peer_});
    Ip({"-n", client_, "addr", "add", "10.231.1.2/24", "dev", "wa"});
    Ip({"-n", client_, "addr", "add", "10.231.2.2/25", "dev", "wb"});
    // wb's first address is the /25 one, which the inspection test expects as ip with mask
    // 255.255.255.128.
    Ip({"-n", client_, "addr", "add", "10.231.2.3/24", "dev", "wb"});  // second address: not used
    Ip({"-n", peer_, "addr", "add", "10.231.1.1/24", "dev", "pa"});
    Ip({"-n", peer_, "addr", "add", "10.231.2.1/25", "dev", "pb"});
    for (const char* dev : {"wa", "wb"}) Ip({"-n", client_, "link", "set", dev, "up"});
    for (const char* dev : {"pa", "pb"}) Ip({"-n", peer_, "link", "set", dev, "up"});
    Ip({"-n", client_, "route", "add", "default", "via", "10.231.1.1", "dev", "wa", "metric",
        "20"});
    // wb's route has the lower metric, so wb is the expected default-route interface.
    Ip({"-n", client_, "route", "add", "default", "via", "10.231.2.1", "dev", "wb", "metric",
        "10"});
  }

  // Skips any namespace that was never created, as when SetUp stopped early, and calls RunProgram
  // directly so a failed delete does not fail the test.
  void TearDown() override {
    // Deleting a namespace removes its veth ends with it.
    for (const std::string& ns : {client_, peer_})
      if (!ns.empty() && std::filesystem::exists("/run/netns/" + ns))
        RunProgram(ip_, {"ip", "netns", "del", ns}, {}, 10s);
  }

  // Puts "ip" in front as argv[0] and runs with a fixed PATH and a 10 s limit. On a non-zero exit
  // it fails with the full command line and the output. The ASSERT only leaves this helper, so the
  // tests check HasFatalFailure before using the namespaces.
  void Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    ProcessResult r = RunProgram(ip_, args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, 10s);
    std::string line;
    for (const auto& a : args) line += a + " ";
    ASSERT_EQ(r.exit_code, 0) << line << "\n" << r.output;
  }

  // Runs `work` on a thread of its own that has joined the client namespace; programs it
  // starts inherit the namespace.
  void InClient(const std::function<void()>& work) {
    // setns changes only the calling thread's namespace, so doing it on a separate thread leaves
    // the test thread where it was. O_CLOEXEC keeps the descriptor out of programs that work
    // starts. Any error is reported through error and asserted on the test thread after join.
    std::string error;
    std::thread worker([&] {
      int fd = ::open(("/run/netns/" + client_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        error = "cannot join the namespace";
        if (fd >= 0) ::close(fd);
        return;
      }
      ::close(fd);
      work();
    });
    worker.join();
    ASSERT_EQ(error, "");
  }

  std::string ip_, client_, peer_;
};

TEST_F(NetnsTest, InspectAdapterTakesTheLowestMetricDefaultRoute) {
  // Returns early when SetUp skipped or failed fatally, since the namespaces may then be
  // incomplete.
  if (IsSkipped() || HasFatalFailure()) return;
  test::TempDir dir;
  std::ofstream(dir / "resolv.conf") << "nameserver 10.231.2.53\n";
  std::filesystem::create_directories(dir / "leases");

  SettingsRecord record;
  int result = 99;
  std::int32_t route_if = -9, wb_index = 0;
  InClient([&] {
    // Interface indices belong to a namespace, so wb's index is read inside the client namespace
    // and used as the networkd lease file name.
    wb_index = static_cast<std::int32_t>(::if_nametoindex("wb"));
    std::ofstream(dir / ("leases/" + std::to_string(wb_index))) << "SERVER_ADDRESS=10.231.2.1\n";
    // Routes, adapters and interface rows come from the live client namespace. DNS and DHCP are
    // read from the temporary files, so the result does not depend on the host's configuration.
    NetworkSources sources = SystemNetworkSources();
    sources.dns_servers = [&] { return ReadDnsServers({dir / "resolv.conf", dir / "none"}); };
    sources.dhcp_server = [&](std::int32_t index, const std::string& name) {
      // The DHCP lookup is pointed at the lease directory written above, with NetworkManager not
      // asked.
      return FindDhcpServer(index, name, {false, dir / "leases", {}});
    };
    route_if = FindDefaultRouteInterface(sources);
    result = InspectAdapter(record, sources);
  });
  ASSERT_GT(wb_index, 0);
  EXPECT_EQ(route_if, wb_index);
  EXPECT_EQ(result, 0);
  SettingsImage image = record.Snapshot();
  EXPECT_EQ(TextOf(image.ip), "10.231.2.2");
  EXPECT_EQ(TextOf(image.mask), "255.255.255.128");
  EXPECT_EQ(TextOf(image.gateway), "10.231.2.1");
  EXPECT_EQ(TextOf(image.mac), "02:00:5e:10:00:0b");
  EXPECT_EQ(TextOf(image.dhcp_server), "10.231.2.1");
  // The expected description is the interface name itself.
  EXPECT_EQ(TextOf(image.adapter_description), "wb");
  EXPECT_EQ(TextOf(image.dns1), "10.231.2.53");
}

TEST_F(NetnsTest, NoDefaultRouteLeavesTheRecordAlone) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Removing both default routes leaves a readable table with no default route, which
  // InspectAdapter reports as -1.
  Ip({"-n", client_, "route", "del", "default", "dev", "wa"});
  Ip({"-n", client_, "route", "del", "default", "dev", "wb"});
  SettingsRecord record;
  record.Set(&SettingsImage::ip, "old");
  int result = 99;
  // Called without explicit sources, it reads the client namespace, where the routes were just
  // removed.
  InClient([&] { result = InspectAdapter(record); });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(record.Get(&SettingsImage::ip), "old");
}

TEST_F(NetnsTest, VethLookupFallsBackToTheCurrentAddress) {
  if (IsSkipped() || HasFatalFailure()) return;
  std::string text;
  std::int32_t if_index = 0;
  int result = 99;
  InClient([&] {
    // Only the device list is replaced; the default-interface query and the permanent-address read
    // are the system ones inside the namespace.
    HardwareLookupSources sources = SystemHardwareLookupSources();
    // The veth itself stands as a device entry, so the driver is really asked and says zeros.
    sources.devices = [] { return std::vector<NetDevice>{{"wb", "wb", true}}; };
    result = LookupHardwareAddress(text, if_index, sources);
  });
  // -3 with wb's assigned address as text shows that the zero answer was rejected and the current
  // address was used.
  EXPECT_EQ(result, -3);
  EXPECT_EQ(text, "02:00:5e:10:00:0b");
  EXPECT_GT(if_index, 0);
}

TEST_F(NetnsTest, PingAnswersForAPresentHostOnlyAndWithinASecond) {
  if (IsSkipped() || HasFatalFailure()) return;
  struct Probe {
    const char* target;
    int expected;
  };
  for (Probe probe : {Probe{"10.231.2.1", 1}, Probe{"10.231.1.1", 1}, Probe{"10.231.2.77", 0},
                      Probe{"10.231.9.9", 0}}) {
    int answer = -1;
    std::chrono::steady_clock::duration took{};
    InClient([&] {
      auto start = std::chrono::steady_clock::now();
      answer = PingHost(probe.target);
      took = std::chrono::steady_clock::now() - start;
    });
    EXPECT_EQ(answer, probe.expected) << probe.target;
    // Every ping, answered or not, must finish within 1.5 s, so an unanswered ping has to give up
    // within about a second.
    EXPECT_LT(took, 1500ms) << probe.target;
    // Prints each probe's answer and time taken, to help read slow runs.
    std::printf("ping %s -> %d in %lld ms\n", probe.target, answer,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
}

}  // namespace
}  // namespace tolm3
