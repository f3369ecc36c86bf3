/*
 * Tests default-route selection and adapter inspection against a fake system built from plain
 * lambdas, so no real routing table, adapter list or resolver file is read. SelectDefaultRouteTest
 * passes route rows straight to SelectDefaultRoute. InspectAdapterTest fills a FakeSystem and
 * first sets every SettingsRecord field to "old". It then runs InspectAdapter and reads the
 * snapshot back, so any field the call did not write still shows the marker. The last tests check
 * hardware-address formatting and the result codes of QueryDefaultInterface and
 * FindDefaultRouteInterface with the same fake.
 */
#include "netinfo/adapter_inspection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "core/settings_record.h"
#include "platform/dns_servers.h"

namespace tolm3 {
namespace {

// The highest possible metric; the cases below expect a route with it never to be picked, even
// when it is the only one.
constexpr std::uint32_t kMaxMetric = 0xffffffffu;

// Builds a route that is all zero except for the interface index and metric, which is what the
// selection treats as a default route.
Ipv4Route Default(std::int32_t if_index, std::uint32_t metric) {
  return Ipv4Route{0, 0, 0, if_index, metric};
}
// Builds a route for dest/prefix; inet_pton stores the destination in network byte order, so the
// mask is put through htonl to match it.
Ipv4Route Subnet(const char* dest, unsigned prefix, std::int32_t if_index, std::uint32_t metric) {
  Ipv4Route r;
  ::inet_pton(AF_INET, dest, &r.destination);
  r.mask = prefix == 0 ? 0 : htonl(~(0xffffffffu >> prefix));
  r.if_index = if_index;
  r.metric = metric;
  return r;
}

// One parameterised case: a name used as the test title, the route rows, and the interface index
// SelectDefaultRoute should return.
struct SelectCase {
  const char* name;
  std::vector<Ipv4Route> rows;
  std::int32_t expected;
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class SelectDefaultRouteTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(SelectDefaultRouteTest, PicksTheRightInterface) {
  EXPECT_EQ(SelectDefaultRoute(GetParam().rows), GetParam().expected);
}

// The cases fix the rule: the lowest metric wins whatever the row order, the first of equal
// metrics wins, kMaxMetric is never picked, metric 0 and index 0 are ordinary values, and rows
// with no default route give kNoDefaultRoute.
INSTANTIATE_TEST_SUITE_P(
    Rows, SelectDefaultRouteTest,
    ::testing::Values(
        SelectCase{"Metric20Then10", {Default(2, 20), Default(3, 10)}, 3},
        SelectCase{"Metric10Then20", {Default(3, 10), Default(2, 20)}, 3},
        SelectCase{"EqualMetricsFirstWins", {Default(5, 7), Default(4, 7)}, 5},
        SelectCase{"MaxMetricNeverChosen", {Default(2, kMaxMetric)}, kNoDefaultRoute},
        SelectCase{"MaxMetricLosesToAny", {Default(2, kMaxMetric), Default(6, kMaxMetric - 1)}, 6},
        SelectCase{"NoDefaultRoute",
                   {Subnet("192.0.2.0", 24, 2, 0), Subnet("10.0.0.0", 8, 3, 0)},
                   kNoDefaultRoute},
        // Destination 0 with a non-zero mask (0.0.0.0/1) is not a default route.
        SelectCase{"ZeroDestinationWithMask", {Subnet("0.0.0.0", 1, 8, 0), Default(9, 100)}, 9},
        SelectCase{"MetricZeroWins", {Default(2, 1), Default(7, 0)}, 7},
        SelectCase{"IndexZeroIsAnIndex", {Default(0, 5)}, 0},
        SelectCase{"Empty", {}, kNoDefaultRoute}),
    [](const auto& info) { return std::string(info.param.name); });

// A small world of plain rows standing for the system.
struct FakeSystem {
  // Route reads succeed with no rows unless a test sets rows or another status.
  RouteTableRead routes{RouteReadStatus::kOk, {}};
  AdapterListRead adapters;
  DnsServersRead dns;
  std::map<std::int32_t, std::string> dhcp;
  std::optional<InterfaceRow> row;
  // Counts calls to the adapter source, so a test can prove the adapter list was never read.
  int adapter_reads = 0;

  // Every lambda captures this, so the FakeSystem must outlive the returned sources, and changes
  // made to it after this call still show. dhcp_server uses operator[], so an index with no entry
  // gives an empty string. interface_row ignores the index and returns the one stored row.
  NetworkSources Sources() {
    NetworkSources s;
    s.routes = [this] { return routes; };
    s.adapters = [this] {
      ++adapter_reads;
      return adapters;
    };
    s.dns_servers = [this] { return dns; };
    s.dhcp_server = [this](std::int32_t index, const std::string&) { return dhcp[index]; };
    s.interface_row = [this](std::int32_t) { return row; };
    return s;
  }
};

// Builds an adapter whose name is "if" followed by its index; for example, index 3 gives "if3".
AdapterInfo Adapter(std::int32_t index, const char* description, std::vector<std::uint8_t> mac,
                    const char* ip, const char* mask, const char* gateway) {
  return AdapterInfo{index, "if" + std::to_string(index), description, std::move(mac), ip, mask,
                     gateway};
}

class InspectAdapterTest : public ::testing::Test {
 protected:
  // Index 2 has a default route with metric 20 and index 3 one with metric 10, so adapter 3 is the
  // expected pick. Three DNS servers are listed to show that only two are written, and only index
  // 3 has a DHCP server.
  void SetUp() override {
    sys.routes.rows = {Subnet("192.0.2.0", 24, 2, 0), Default(2, 20), Default(3, 10)};
    sys.adapters.adapters = {
        Adapter(2, "e1000e Intel 82574L", {0x02, 0, 0, 0, 0, 0x02}, "192.0.2.9", "255.255.255.0",
                "192.0.2.1"),
        Adapter(3, "r8169 Realtek RTL8111", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "10.1.2.3",
                "255.255.0.0", "10.1.0.1")};
    sys.dns.servers = {"10.1.0.53", "10.1.0.54", "10.1.0.55"};
    sys.dhcp[3] = "10.1.0.2";
    // Every field starts with a marker so that an unwritten field shows.
    record.Update([](SettingsImage& image) {
      for (auto* f : {image.ip, image.mask, image.gateway, image.dns1, image.dns2,
                      image.dhcp_server})
        std::strcpy(f, "old");
      std::strcpy(image.mac, "old");
      std::strcpy(image.adapter_description, "old");
    });
  }

  // Checks InspectAdapter's return code, then returns the record as it stands after the call.
  SettingsImage Run(int expected) {
    EXPECT_EQ(InspectAdapter(record, sys.Sources()), expected);
    return record.Snapshot();
  }

  FakeSystem sys;
  SettingsRecord record;
};

TEST_F(InspectAdapterTest, WritesTheLowestMetricAdapterAndTheFirstTwoDnsServers) {
  SettingsImage image = Run(0);
  EXPECT_EQ(TextOf(image.adapter_description), "r8169 Realtek RTL8111");
  EXPECT_EQ(TextOf(image.mac), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(TextOf(image.ip), "10.1.2.3");
  EXPECT_EQ(TextOf(image.mask), "255.255.0.0");
  EXPECT_EQ(TextOf(image.gateway), "10.1.0.1");
  EXPECT_EQ(TextOf(image.dhcp_server), "10.1.0.2");
  EXPECT_EQ(TextOf(image.dns1), "10.1.0.53");
  EXPECT_EQ(TextOf(image.dns2), "10.1.0.54");
}

// An empty source string replaces the marker with an empty field; the field is not left unchanged.
TEST_F(InspectAdapterTest, EmptyAdapterTextsAreWrittenEmpty) {
  sys.dhcp.clear();
  sys.adapters.adapters[1].gateway.clear();
  SettingsImage image = Run(0);
  EXPECT_EQ(TextOf(image.dhcp_server), "");
  EXPECT_EQ(TextOf(image.gateway), "");
}

// A table with no default row and a table whose only default has kMaxMetric both give -1. No field
// is written, not even DNS, and the adapter list is never read.
TEST_F(InspectAdapterTest, NoUsableDefaultRouteWritesNothing) {
  for (auto rows : {std::vector<Ipv4Route>{Subnet("192.0.2.0", 24, 2, 0)},
                    std::vector<Ipv4Route>{Default(3, kMaxMetric)}}) {
    sys.routes.rows = rows;
    SettingsImage image = Run(-1);
    EXPECT_EQ(TextOf(image.ip), "old");
    EXPECT_EQ(TextOf(image.dns1), "old");
    EXPECT_EQ(TextOf(image.mac), "old");
  }
  EXPECT_EQ(sys.adapter_reads, 0);
}

// A default route to an index that is not in the adapter list still returns 0, and only the DNS
// fields change.
TEST_F(InspectAdapterTest, RouteOverUnlistedInterfaceWritesOnlyDns) {
  sys.routes.rows = {Default(42, 0)};
  SettingsImage image = Run(0);
  for (const char* f : {image.ip, image.mask, image.gateway, image.dhcp_server, image.mac,
                        image.adapter_description})
    EXPECT_STREQ(f, "old");
  EXPECT_EQ(TextOf(image.dns1), "10.1.0.53");
  EXPECT_EQ(TextOf(image.dns2), "10.1.0.54");
}

// An empty or unreadable route table is not an error here: the result is 0 and DNS is still
// written. A readable table without a default route gives -1 instead.
TEST_F(InspectAdapterTest, UnreadableRouteTableStillWritesDns) {
  for (auto status : {RouteReadStatus::kNoRows, RouteReadStatus::kFailed}) {
    sys.routes = RouteTableRead{status, {}};
    SettingsImage image = Run(0);
    EXPECT_EQ(TextOf(image.ip), "old");
    EXPECT_EQ(TextOf(image.dns1), "10.1.0.53");
  }
}

// dns2 is written only when a second server exists.
TEST_F(InspectAdapterTest, OneDnsServerLeavesDns2) {
  sys.dns.servers = {"10.1.0.53"};
  SettingsImage image = Run(0);
  EXPECT_EQ(TextOf(image.dns1), "10.1.0.53");
  EXPECT_EQ(TextOf(image.dns2), "old");
}

// With no server at all, dns1 is emptied while dns2 keeps its old value.
TEST_F(InspectAdapterTest, NoDnsServerEmptiesDns1) {
  sys.dns.servers.clear();
  SettingsImage image = Run(0);
  EXPECT_EQ(TextOf(image.dns1), "");
  EXPECT_EQ(TextOf(image.dns2), "old");
}

// A failed adapter read gives -4 and writes neither the adapter fields nor DNS.
TEST_F(InspectAdapterTest, UnreadableAdapterListWritesNothing) {
  sys.adapters.error = EACCES;
  SettingsImage image = Run(-4);
  EXPECT_EQ(TextOf(image.ip), "old");
  EXPECT_EQ(TextOf(image.dns1), "old");
}

// A failed DNS read gives -7 and prints one stderr line with the error number, but the adapter
// fields are still written.
TEST_F(InspectAdapterTest, UnreadableDnsConfigurationKeepsAdapterFieldsAndSaysWhy) {
  sys.dns.error = EACCES;
  ::testing::internal::CaptureStderr();
  SettingsImage image = Run(-7);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "GetNetworkParams failed with error: " + std::to_string(EACCES) + "\n");
  EXPECT_EQ(TextOf(image.ip), "10.1.2.3");
  EXPECT_EQ(TextOf(image.dns1), "old");
  EXPECT_EQ(TextOf(image.dns2), "old");
}

// A 600-character description is cut to 511 characters to fit the field.
TEST_F(InspectAdapterTest, LongDescriptionIsCutToTheField) {
  sys.adapters.adapters[1].description = std::string(600, 'd');
  SettingsImage image = Run(0);
  EXPECT_EQ(TextOf(image.adapter_description), std::string(511, 'd'));
}

// Six bytes are always printed as lowercase hex. Extra bytes are ignored, and missing bytes,
// including a null pointer with length 0, print as zeros.
TEST(FormatHardwareAddressTest, LowercaseColonSeparatedAndZeroFilled) {
  const std::uint8_t full[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x77, 0x88};
  EXPECT_EQ(FormatHardwareAddress(full, 6), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(FormatHardwareAddress(full, 8), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(FormatHardwareAddress(full, 3), "00:1a:2b:00:00:00");
  EXPECT_EQ(FormatHardwareAddress(nullptr, 0), "00:00:00:00:00:00");
}

// Success writes the index, the address length, the address and the description. -2 means the
// interface row could not be read, yet the index (4 here) has already replaced -9.
TEST(QueryDefaultInterfaceTest, ResultCodesAndWhatTheyWrite) {
  FakeSystem sys;
  sys.routes.rows = {Default(4, 1)};
  sys.row = InterfaceRow{4, "eth1", {1, 2, 3, 4, 5, 6}, "virtio_net"};
  DefaultInterface out;
  ASSERT_EQ(QueryDefaultInterface(out, sys.Sources()), 0);
  EXPECT_EQ(out.index, 4);
  EXPECT_EQ(out.address_length, 6u);
  EXPECT_EQ(FormatHardwareAddress(out.address.data(), out.address_length), "01:02:03:04:05:06");
  EXPECT_EQ(out.description, "virtio_net");

  sys.row.reset();
  DefaultInterface unread;
  unread.index = -9;
  EXPECT_EQ(QueryDefaultInterface(unread, sys.Sources()), -2);
  EXPECT_EQ(unread.index, 4);

  // With no default route, whatever the table status, the result is -1 and the output keeps -9.
  for (auto table : {RouteTableRead{RouteReadStatus::kOk, {}},
                     RouteTableRead{RouteReadStatus::kNoRows, {}},
                     RouteTableRead{RouteReadStatus::kFailed, {}}}) {
    sys.routes = table;
    DefaultInterface none;
    none.index = -9;
    EXPECT_EQ(QueryDefaultInterface(none, sys.Sources()), -1);
    EXPECT_EQ(none.index, -9);
  }
}

// kNoRows and kFailed map to kRouteTableEmpty and kRouteTableUnreadable; a readable table gives
// the chosen index.
TEST(FindDefaultRouteInterfaceTest, TableStatusesBecomeCodes) {
  FakeSystem sys;
  sys.routes = {RouteReadStatus::kNoRows, {}};
  EXPECT_EQ(FindDefaultRouteInterface(sys.Sources()), kRouteTableEmpty);
  sys.routes = {RouteReadStatus::kFailed, {}};
  EXPECT_EQ(FindDefaultRouteInterface(sys.Sources()), kRouteTableUnreadable);
  sys.routes = {RouteReadStatus::kOk, {Default(11, 3)}};
  EXPECT_EQ(FindDefaultRouteInterface(sys.Sources()), 11);
}

}  // namespace
}  // namespace tolm3
