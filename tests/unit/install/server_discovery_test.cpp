/*
 * Tests the server search in two ways. FindServerCandidate is checked on raw reply texts.
 * OnSearchServer is run end to end against a simulated gateway, a recording message delivery, a
 * fake settings page and a settings file in a temporary directory. Each fixture test starts with
 * no open session and a known server value, then runs one search. It then checks the boxes shown,
 * the status and address texts written, the requests the simulator saw, the record in memory and
 * whether a settings file was written.
 */
#include "install/server_discovery.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/settings_record.h"
#include "platform/text_codec.h"
#include "support/gateway_sim.h"
#include "support/recording_delivery.h"
#include "support/temp_dir.h"
#include "tolm3/build_settings.h"

namespace tolm3 {
namespace {

using test::RecordingDelivery;

// One reply text and the address FindServerCandidate must take from it, or nullopt when it must
// find none; label also names the generated test.
struct CandidateCase {
  const char* label;
  std::string reply;
  std::optional<std::string> candidate;
};
// Lets gtest print the case's label when a case fails, so the failing reply is named in the
// output.
void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.label; }

class ServerCandidate : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(ServerCandidate, TakesTheAddressAfterTheFirstMarker) {
  EXPECT_EQ(FindServerCandidate(GetParam().reply), GetParam().candidate);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ServerCandidate,
    ::testing::Values(
        CandidateCase{"link_with_path", "<a href=\"http://10.1.2.3/portal/index.html\">", "10.1.2.3"},
        CandidateCase{"redirect_script", "<script>location='http://172.16.0.1/a?b=http://x/'",
                      "172.16.0.1"},
        CandidateCase{"marker_opens_text", "http://10.1.2.3/portal", std::nullopt},
        CandidateCase{"no_marker", "<html>please log in</html>", std::nullopt},
        CandidateCase{"marker_other_case", "<a href=HTTP://10.1.2.3/>", std::nullopt},
        CandidateCase{"no_slash_after", "go to http://10.1.2.3 now", std::nullopt},
        CandidateCase{"slash_right_after", "x http:///10.1.2.3/", std::nullopt},
        CandidateCase{"two_dots", "x http://www.baidu.com/", std::nullopt},
        CandidateCase{"only_first_marker", "x http://www.a.com/ http://10.1.2.3/", std::nullopt},
        CandidateCase{"plain_number", "x http://167837953/", "167837953"},
        CandidateCase{"zero_address", "x http://0.0.0.0/", std::nullopt},
        CandidateCase{"host_name_with_digits", "x http://www.163.com.cn/", std::nullopt},
        CandidateCase{"port", "x http://10.1.2.3:8080/portal", std::nullopt},
        CandidateCase{"user_info", "x http://1.2.3@evil.example/", std::nullopt},
        CandidateCase{"markup_inside", "x http://10.1.2.3\"><b>/", std::nullopt},
        CandidateCase{"octet_above_255", "x http://10.1.2.300/", "10.1.2.300"},
        CandidateCase{"transport_error_text", Gbk("传送数据发生错误"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// The settings page as the search sees it: the status line and the address box, recorded in
// the order the search writes them.
struct FakePage {
  // Each text written to the status line, in order; a search that runs is expected to write one
  // message and then an empty string that clears it.
  std::vector<std::string> status;
  // Each text written to the address box; it stays empty when the search finds nothing or is
  // refused.
  std::vector<std::string> address;
  // Both callbacks capture this page, so the page must outlive every search that uses the view.
  DiscoveryView View() {
    return {[this](std::string_view t) { status.emplace_back(t); },
            [this](std::string_view t) { address.emplace_back(t); }};
  }
};

class ServerDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start()) << sim_.error();
    probe_ = DiscoveryProbe{sim_.host(), sim_.http_port(), {2000, 5000}};
    // The settings file lives in the temporary directory and exists only if the search saved.
    storage_.path = tmp_ / "auth.dat";
    record_.SetUid(-1);
    record_.Set(&SettingsImage::server, std::string_view("192.0.2.1"));
  }

  DiscoveryOutcome Search() { return OnSearchServer(delivery_, page_.View(), record_, storage_, probe_); }

  // Keeps only the message boxes from the delivery's events, dropping sends, so tests can count
  // and inspect the boxes alone.
  std::vector<RecordingDelivery::Event> Boxes() const {
    std::vector<RecordingDelivery::Event> boxes;
    for (const auto& e : delivery_.Events()) {
      if (e.kind == RecordingDelivery::Event::kBox) boxes.push_back(e);
    }
    return boxes;
  }

  // Loads the file into a fresh record, so the check covers what reached disk and not only the
  // record held in memory.
  std::string SavedServer() const {
    SettingsRecord loaded;
    LoadSettings(loaded, storage_);
    return loaded.Get(&SettingsImage::server);
  }

  // Shared checks after a failed search. There is exactly one error box with an OK button, and the
  // status is set and then cleared. The address box is never written, the server keeps its preset
  // value and no settings file is created.
  void ExpectFailure(const DiscoveryOutcome& outcome, DiscoveryResult result, const char* message) {
    EXPECT_EQ(outcome.result, result);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Gbk(message));
    EXPECT_EQ(boxes[0].caption, Gbk("错误"));
    EXPECT_EQ(boxes[0].icon, MsgIcon::kError);
    EXPECT_EQ(boxes[0].buttons, MsgButtons::kOk);
    EXPECT_EQ(page_.status, (std::vector<std::string>{Gbk("正在努力查找..."), ""}));
    EXPECT_TRUE(page_.address.empty());
    EXPECT_EQ(record_.Get(&SettingsImage::server), "192.0.2.1");
    EXPECT_FALSE(std::filesystem::exists(storage_.path));
  }

  test::GatewaySim sim_;
  test::TempDir tmp_;
  SettingsRecord record_;
  SettingsStorage storage_;
  DiscoveryProbe probe_;
  RecordingDelivery delivery_;
  FakePage page_;
};

// Shown both when the page holds no usable address and when the probe's connection is refused.
constexpr const char* kNotFound =
    "未找到认证服务器，请检查网络，确保本机在认证范围之内，且无连接到公网的路由。";

TEST_F(ServerDiscoveryTest, YesStoresTheInterceptingGatewayAndSavesTheSettings) {
  // The simulator's page will carry this address for the search to find.
  ASSERT_TRUE(sim_.SetDiscoveryAddress("127.0.0.1"));
  // No answer is queued with the delivery; the kSaved result shows the search takes that as yes.
  const DiscoveryOutcome outcome = Search();

  EXPECT_EQ(outcome.result, DiscoveryResult::kSaved);
  EXPECT_EQ(outcome.address, "127.0.0.1");
  // The search makes exactly one plain GET for "/" to the probe's HTTP server.
  const auto requests = sim_.Records("web");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Get("server"), "http");
  EXPECT_EQ(requests[0].Get("method"), "GET");
  EXPECT_EQ(requests[0].Get("path"), "/");

  // The address box holds the found address and the status line is cleared.
  EXPECT_EQ(page_.address, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(page_.status, (std::vector<std::string>{Gbk("正在努力查找..."), ""}));
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Gbk("已找到认证地址，是否要保存？"));
  EXPECT_EQ(boxes[0].caption, Gbk("成功"));
  EXPECT_EQ(boxes[0].icon, MsgIcon::kInformation);
  EXPECT_EQ(boxes[0].buttons, MsgButtons::kYesNo);

  // Yes both replaces the server in the record and writes it to the settings file.
  EXPECT_EQ(record_.Get(&SettingsImage::server), "127.0.0.1");
  EXPECT_EQ(SavedServer(), "127.0.0.1");
}

TEST_F(ServerDiscoveryTest, NoLeavesTheAddressInTheBoxOnly) {
  ASSERT_TRUE(sim_.SetDiscoveryAddress("10.20.30.40"));
  // Answering No leaves the found address in the page, while the record and the file stay as they
  // were.
  delivery_.QueueAnswer(MsgAnswer::kNo);
  const DiscoveryOutcome outcome = Search();

  EXPECT_EQ(outcome.result, DiscoveryResult::kNotSaved);
  EXPECT_EQ(outcome.address, "10.20.30.40");
  EXPECT_EQ(page_.address, std::vector<std::string>{"10.20.30.40"});
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(record_.Get(&SettingsImage::server), "192.0.2.1");
  EXPECT_FALSE(std::filesystem::exists(storage_.path));
}

TEST_F(ServerDiscoveryTest, AnOpenSessionIsRefusedBeforeAnythingIsAsked) {
  // A uid of 0 is an open session. The search stops with one hint box, before it writes any status
  // text or sends any request.
  record_.SetUid(0);
  const DiscoveryOutcome outcome = Search();

  EXPECT_EQ(outcome.result, DiscoveryResult::kSessionOpen);
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Gbk("请先断开连接！"));
  EXPECT_EQ(boxes[0].caption, Gbk("提示"));
  EXPECT_EQ(boxes[0].icon, MsgIcon::kInformation);
  EXPECT_TRUE(page_.status.empty());
  EXPECT_TRUE(sim_.Records("web").empty());
}

struct PageCase {
  const char* label;
  std::string body;
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.label; }

// Reuses the whole fixture, so each page case runs against the same simulator, record, storage and
// failure checks.
class DiscoveryNotFound : public ServerDiscoveryTest,
                          public ::testing::WithParamInterface<PageCase> {};

TEST_P(DiscoveryNotFound, ShowsTheMessageOfFailureAndChangesNothing) {
  ASSERT_TRUE(sim_.SetDiscoveryPage(GetParam().body));
  ExpectFailure(Search(), DiscoveryResult::kNotFound, kNotFound);
  // The request was still made; the failure comes from the page content, not from the connection.
  EXPECT_EQ(sim_.Records("web").size(), 1u);
}

// A page whose only marker leads to a host name, a marker at the very start, an address with no
// slash after it, and an empty page.
INSTANTIATE_TEST_SUITE_P(
    Pages, DiscoveryNotFound,
    ::testing::Values(
        PageCase{"open_internet", "<a href=\"http://www.baidu.com/more/\">more</a>"},
        PageCase{"marker_first", "http://10.1.2.3/portal"},
        PageCase{"no_slash", "<p>gateway at http://10.1.2.3</p>"},
        PageCase{"empty_page", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// A probe host that refuses the connection yields the client's error text, which holds no
// marker: the message of failure, not the connection error.
TEST_F(ServerDiscoveryTest, ARefusedConnectionEndsWithTheMessageOfFailure) {
  // A socket bound on loopback but never put into the listening state reserves a port on which
  // connections are refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  probe_.port = ntohs(addr.sin_port);  // bound but not listening: connections are refused
  // The search runs while fd still holds the port, so nothing else can take that port in between;
  // the socket is closed only afterwards.
  const DiscoveryOutcome outcome = Search();
  ::close(fd);
  ExpectFailure(outcome, DiscoveryResult::kNotFound, kNotFound);
}

TEST_F(ServerDiscoveryTest, AClientThatCannotConnectShowsTheNetworkError) {
  // With an empty host there is nothing to connect to. The result is kConnectFailed with its own
  // text, and the simulator records no request.
  probe_.host = "";
  ExpectFailure(Search(), DiscoveryResult::kConnectFailed, "网络连接错误，无法获取认证地址。");
  EXPECT_TRUE(sim_.Records("web").empty());
}

TEST(ServerDiscoveryDefaults, ProbesTheBuiltInHostOnPort80) {
  // Without overrides the probe goes to kProbeHost on the standard HTTP port.
  const DiscoveryProbe probe = DefaultDiscoveryProbe();
  EXPECT_EQ(probe.host, kProbeHost);
  EXPECT_EQ(probe.port, 80);
}

}  // namespace
}  // namespace tolm3
