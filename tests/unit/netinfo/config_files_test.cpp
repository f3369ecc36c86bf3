/*
 * Tests the resolver-file and DHCP-lease readers by writing small files into a temporary directory
 * and pointing each reader's path settings at them. DnsServersTest is parameterised over
 * resolv.conf and upstream-file contents, where a null pointer means the file is not created.
 * DhcpServerTest turns off the NetworkManager query. Only the networkd lease directory and the
 * dhclient directory it creates are then consulted.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/dhcp_server.h"
#include "platform/dns_servers.h"
#include "support/temp_dir.h"

namespace tolm3 {
namespace {

// Creates or truncates the file; a failed write is not reported.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

struct DnsCase {
  const char* name;
  const char* resolv_conf;   // nullptr: no file
  const char* upstream;      // nullptr: no file
  std::vector<std::string> expected;
};

void PrintTo(const DnsCase& c, std::ostream* os) { *os << c.name; }

class DnsServersTest : public ::testing::TestWithParam<DnsCase> {};

// Every case expects error 0, including the case with no files at all.
TEST_P(DnsServersTest, ReadsTheConfiguredIpv4Servers) {
  test::TempDir dir;
  DnsConfigPaths paths{dir / "resolv.conf", dir / "upstream.conf"};
  if (GetParam().resolv_conf) Write(paths.resolv_conf, GetParam().resolv_conf);
  if (GetParam().upstream) Write(paths.resolved_upstream, GetParam().upstream);
  DnsServersRead read = ReadDnsServers(paths);
  EXPECT_EQ(read.error, 0);
  EXPECT_EQ(read.servers, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DnsServersTest,
    ::testing::Values(
        DnsCase{"InOrder", "# generated\nsearch campus.example\nnameserver 10.0.0.53\n"
                           "nameserver\t10.0.0.54 \nnameserver 10.0.0.55\noptions edns0\n",
                nullptr, {"10.0.0.53", "10.0.0.54", "10.0.0.55"}},
        DnsCase{"Ipv6AndJunkSkipped", "nameserver fe80::1\nnameserver 10.0.0.53\n"
                                      "nameserver 10.0.0.999\nnameservers 10.9.9.9\n",
                nullptr, {"10.0.0.53"}},
        DnsCase{"StubMeansUpstream", "nameserver 127.0.0.53\noptions edns0 trust-ad\n",
                "nameserver 192.0.2.53\nnameserver 192.0.2.54\n", {"192.0.2.53", "192.0.2.54"}},
        DnsCase{"StubWithoutUpstreamFile", "nameserver 127.0.0.53\n", nullptr, {"127.0.0.53"}},
        DnsCase{"StubWithOthersIsKept", "nameserver 127.0.0.53\nnameserver 10.0.0.53\n",
                "nameserver 192.0.2.53\n", {"127.0.0.53", "10.0.0.53"}},
        DnsCase{"NoFile", nullptr, nullptr, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Passing the directory itself as resolv.conf must give a non-zero error and no servers.
TEST(DnsServersErrorTest, UnreadableConfigurationIsAnError) {
  test::TempDir dir;
  // A directory in place of the file cannot be read, even by root.
  DnsServersRead read = ReadDnsServers({dir.path(), dir / "none"});
  EXPECT_NE(read.error, 0);
  EXPECT_TRUE(read.servers.empty());
}

class DhcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sources.ask_network_manager = false;
    sources.networkd_leases_dir = dir / "netif";
    sources.dhclient_lease_dirs = {dir / "dhcp"};
    std::filesystem::create_directories(sources.networkd_leases_dir);
    std::filesystem::create_directories(dir / "dhcp");
  }
  test::TempDir dir;
  DhcpLeaseSources sources;
};

// networkd leases are files named by interface index, and their SERVER_ADDRESS value is returned;
// an index with no file gives an empty string.
TEST_F(DhcpServerTest, NetworkdLeaseByInterfaceIndex) {
  Write(dir / "netif/7", "# This is private data. Do not parse.\nADDRESS=10.1.2.3\n"
                         "SERVER_ADDRESS=10.1.0.2\nROUTER=10.1.0.1\n");
  Write(dir / "netif/8", "SERVER_ADDRESS=10.8.0.2\n");
  EXPECT_EQ(FindDhcpServer(7, "eth0", sources), "10.1.0.2");
  EXPECT_EQ(FindDhcpServer(9, "eth0", sources), "");
}

// dhclient leases are matched by interface name, and the last matching lease block wins.
TEST_F(DhcpServerTest, DhclientLastLeaseOfTheInterfaceWins) {
  Write(dir / "dhcp/dhclient.leases",
        "lease {\n  interface \"eth0\";\n  fixed-address 10.1.2.3;\n"
        "  option dhcp-server-identifier 10.1.0.2;\n}\n"
        "lease {\n  interface \"wlan0\";\n  option dhcp-server-identifier 10.9.0.2;\n}\n"
        "lease {\n  interface \"eth0\";\n  option subnet-mask 255.255.0.0;\n"
        "  option dhcp-server-identifier 10.1.0.3;\n  renew 2 2024/01/02 03:04:05;\n}\n");
  EXPECT_EQ(FindDhcpServer(7, "eth0", sources), "10.1.0.3");
  EXPECT_EQ(FindDhcpServer(7, "wlan0", sources), "10.9.0.2");
  EXPECT_EQ(FindDhcpServer(7, "eth1", sources), "");
}

// Once both sources exist, the networkd lease takes precedence over the dhclient one.
TEST_F(DhcpServerTest, NetworkdBeforeDhclientAndNothingWhenNoneKnows) {
  EXPECT_EQ(FindDhcpServer(7, "eth0", sources), "");
  Write(dir / "dhcp/dhclient.eth0.leases",
        "lease {\n  interface \"eth0\";\n  option dhcp-server-identifier 10.1.0.3;\n}\n");
  EXPECT_EQ(FindDhcpServer(7, "eth0", sources), "10.1.0.3");
  Write(dir / "netif/7", "SERVER_ADDRESS=10.1.0.2\n");
  EXPECT_EQ(FindDhcpServer(7, "eth0", sources), "10.1.0.2");
}

}  // namespace
}  // namespace tolm3
