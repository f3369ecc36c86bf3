/*
 * Drives CHttpFormClient against an in-process loopback server that records each request's raw
 * bytes and answers with scripted raw chunks. The tests check the exact request line, headers and
 * body sent for POST and GET, and that replies are reassembled across separate sends and chunked
 * encoding. They also check that replies are cut at the first zero byte or at REPLY_BUFFER_SIZE -
 * 1 bytes. Failures must end as return value 0 with a fixed GBK error text: refusal, a silent
 * peer, a short body, no connection, a host that is not plain, and an environment proxy.
 */
#include "protocol/http_form_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback.h"

#include "platform/text_codec.h"

namespace tolm3 {
namespace {

using namespace std::chrono_literals;

// A raw loopback HTTP peer: records the exact request bytes and answers with scripted raw
// chunks (each written by its own send). Python's http.server would normalise header lines.
class RawHttpServer final {
 public:
  enum class Mode { kAnswer, kSilent };

  // Port 0 lets the kernel choose a free port, which is read back with getsockname. The serving
  // thread starts only after listen succeeds, so a failed bind leaves no thread for the destructor
  // to join.
  explicit RawHttpServer(std::vector<std::string> chunks, Mode mode = Mode::kAnswer)
      : chunks_(std::move(chunks)), mode_(mode) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  // stop_ must be set before the join. WaitReadable and silent mode look at it every 20 ms or 10
  // ms, so the thread leaves soon after.
  ~RawHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }

  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::uint16_t port() const { return port_; }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Polls in 20 ms slices so that a stop request ends the wait, and returns false only when
  // stopping.
  bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Connections are served one at a time, and each is closed after its single request is answered.
  void Run() {
    while (WaitReadable(listen_fd_)) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      Serve(fd);
      ::close(fd);
    }
  }

  // The request is recorded before any reply. In silent mode the connection stays open and
  // unanswered until destruction, so the client can only end by its own timeout.
  void Serve(int fd) {
    std::string request = ReadRequest(fd);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (mode_ == Mode::kSilent) {
      while (!stop_) std::this_thread::sleep_for(10ms);
      return;
    }
    for (const std::string& chunk : chunks_) {
      if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
      std::this_thread::sleep_for(5ms);  // separate reads on the client side
    }
  }

  // Headers up to the blank line, then as many body bytes as Content-Length names.
  std::string ReadRequest(int fd) {
    std::string data;
    char buf[4096];
    std::size_t need = std::string::npos;
    // need stays npos until the blank line arrives. After that it becomes the header length plus 4
    // plus Content-Length. The header is matched only as "\r\nContent-Length: " with that exact
    // case and spacing, and 18 is that prefix's length.
    while (data.size() < need && WaitReadable(fd)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = data.find("\r\nContent-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 18));
        need = end + 4 + length;
      }
    }
    return data;
  }

  std::vector<std::string> chunks_;
  Mode mode_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The body is framed by Content-Length and the connection closes after it.
std::string Response(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// A repeating A to Z run, so a misplaced or dropped byte changes the content and not only the
// length.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 26);
  return s;
}

// The silent-server test shows these two limits are in milliseconds, since {300, 600} must not end
// before 500 ms.
const HttpTimeouts kShort{500, 1500};

// ---------------------------------------------------------------------------------------------
// What goes out.

struct RequestCase {
  const char* name;
  const char* verb;
  std::string path;
  std::string form;
};

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

// The head is kept up to and including the last header's CRLF, so searches of the form "\r\nName:
// value\r\n" also match the final header line.
TEST_P(RequestBytes, CarriesAgentFormHeaderAndBodyExactly) {
  const RequestCase& c = GetParam();
  RawHttpServer server({Response("200 OK", "ok")});
  CHttpFormClient client("127.0.0.1", server.port(), kShort);
  ASSERT_EQ(client.Connect(), 1);
  std::string reply;
  const int rc = c.verb == std::string("POST") ? client.PostForm(c.path, c.form, reply)
                                               : client.GetForm(c.path, c.form, reply);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(reply, "ok");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0];
  const std::size_t end = r.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const std::string head = r.substr(0, end + 2);
  // rfind at position 0 tests that the head starts with this request line.
  EXPECT_EQ(head.rfind(std::string(c.verb) + " " + c.path + " HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: my session\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Type:application/x-www-form-urlencoded\r\n"), std::string::npos)
      << head;
  // The first and last "\r\nContent-Type" are at the same place, so the header appears just once.
  EXPECT_EQ(head.find("\r\nContent-Type"), head.rfind("\r\nContent-Type")) << head;
  // Ours is the only header added: no library Accept, no Expect (which would stall large forms).
  EXPECT_EQ(head.find("\r\nAccept"), std::string::npos) << head;
  EXPECT_EQ(head.find("\r\nExpect"), std::string::npos) << head;
  EXPECT_EQ(r.substr(end + 4), c.form);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RequestBytes,
    ::testing::Values(
        RequestCase{"PostForm", "POST", "/cgi-bin/do_login", "username=u&password=%b0x&drop=0"},
        RequestCase{"PostEmptyForm", "POST", "/cgi-bin/do_logout", ""},
        RequestCase{"PostFormOver1024Bytes", "POST", "/cgi-bin/do_login", Pattern(2000)},
        RequestCase{"GetWithFormInBody", "GET", "/probe", "a=1&b=2"},
        RequestCase{"GetEmptyForm", "GET", "/", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The server closes after each reply, so the two requests arrive as two connections. The second,
// an empty GET, must carry no leftover "x=1" body.
TEST(HttpFormClient, SecondRequestOnOneClientDropsTheFirstRequestsBody) {
  RawHttpServer server({Response("200 OK", "ok")});
  CHttpFormClient client("127.0.0.1", server.port(), kShort);
  ASSERT_EQ(client.Connect(), 1);
  std::string reply;
  EXPECT_EQ(client.PostForm("/a", "x=1", reply), 1);
  EXPECT_EQ(client.GetForm("/b", "", reply), 1);
  EXPECT_EQ(reply, "ok");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].rfind("GET /b HTTP/1.1\r\n", 0), 0u) << requests[1];
  EXPECT_EQ(requests[1].substr(requests[1].find("\r\n\r\n") + 4), "");
}

// ---------------------------------------------------------------------------------------------
// What comes back.

struct ReplyCase {
  const char* name;
  std::vector<std::string> chunks;  // raw response bytes, one send each
  std::string expected;
};

// Each chunk is a hex size line, the data and CRLF, and a zero-size chunk ends the body. Here 1024
// + 1024 + 952 = 3000 bytes.
std::string Chunked(const std::vector<std::size_t>& sizes, const std::string& body) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    char len[16];
    std::snprintf(len, sizeof len, "%zx\r\n", n);
    out += len + body.substr(at, n) + "\r\n";
    at += n;
  }
  return out + "0\r\n\r\n";
}

std::vector<ReplyCase> ReplyCases() {
  const std::string body1500 = Pattern(1500);
  const std::string full = Response("200 OK", body1500);
  const std::string body3000 = Pattern(3000);
  // The three sends are split every 1100 bytes, so chunk size lines and data run across send
  // boundaries.
  const std::string chunked = Chunked({1024, 1024, 952}, body3000);
  const std::string big = Pattern(20000);
  // "ZeroByteInside" shows that the reply ends at the first zero byte. The buffer cases show that
  // a body holds at most REPLY_BUFFER_SIZE - 1 bytes, and anything longer is cut but still counts
  // as success.
  return {
      {"TwoSendsInOrder", {full.substr(0, 900), full.substr(900)}, body1500},
      {"ThreeChunksOf1024_1024_952", {chunked.substr(0, 1100), chunked.substr(1100, 1100),
                                      chunked.substr(2200)}, body3000},
      {"EndedByClose", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n12345,0,0,0,0"},
       "12345,0,0,0,0"},
      {"EmptyBody", {Response("200 OK", "")}, ""},
      {"ZeroByteInside", {Response("200 OK", std::string("logout_ok\0tail", 14))}, "logout_ok"},
      {"NotFoundBodyIsTheReply", {Response("404 Not Found", "no such script")}, "no such script"},
      {"ServerErrorBodyIsTheReply", {Response("500 Internal Server Error", "user_tab_error")},
       "user_tab_error"},
      {"GbkBytesUntouched", {Response("200 OK", Gbk("帐号已禁用"))}, Gbk("帐号已禁用")},
      {"ExactlyFillsTheBuffer", {Response("200 OK", Pattern(REPLY_BUFFER_SIZE - 1))},
       Pattern(REPLY_BUFFER_SIZE - 1)},
      {"OneByteTooLongIsCut", {Response("200 OK", Pattern(REPLY_BUFFER_SIZE))},
       Pattern(REPLY_BUFFER_SIZE - 1)},
      {"LongBodyIsCut", {Response("200 OK", big)}, big.substr(0, REPLY_BUFFER_SIZE - 1)},
  };
}

class ReplyBody : public ::testing::TestWithParam<ReplyCase> {};

// reply starts as "stale" so that a reply left unwritten would fail even when the expected body is
// empty.
TEST_P(ReplyBody, ArrivesWholeInOrderAndBounded) {
  RawHttpServer server(GetParam().chunks);
  CHttpFormClient client("127.0.0.1", server.port(), kShort);
  ASSERT_EQ(client.Connect(), 1);
  std::string reply = "stale";
  EXPECT_EQ(client.PostForm("/cgi-bin/do_login", "x=1", reply), 1);
  EXPECT_EQ(reply.size(), GetParam().expected.size());
  EXPECT_TRUE(reply == GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyBody, ::testing::ValuesIn(ReplyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Failures.

void ExpectTransportError(CHttpFormClient& client) {
  std::string reply = "stale";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.PostForm("/cgi-bin/do_login", "x=1", reply), 0);
  EXPECT_EQ(reply, Gbk("传送数据发生错误"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  reply = "stale";
  EXPECT_EQ(client.GetForm("/", "", reply), 0);
  EXPECT_EQ(reply, Gbk("传送数据发生错误"));
}

// Connect returns 1 without opening a socket, so the closed port shows up only when PostForm or
// GetForm runs.
TEST(HttpFormClient, ConnectDoesNotContactTheServerAndRefusalIsATransportError) {
  CHttpFormClient client("127.0.0.1", test::ClosedLoopbackPort(), kShort);
  EXPECT_EQ(client.Connect(), 1);
  ExpectTransportError(client);
}

// The server reads the request and never answers. With limits {300, 600}, the failure must come no
// sooner than 500 ms and well before 3 s.
TEST(HttpFormClient, SilentServerTimesOutWithinTheTotalTimeout) {
  RawHttpServer server({}, RawHttpServer::Mode::kSilent);
  CHttpFormClient client("127.0.0.1", server.port(), HttpTimeouts{300, 600});
  ASSERT_EQ(client.Connect(), 1);
  std::string reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.PostForm("/cgi-bin/do_login", "x=1", reply), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reply, Gbk("传送数据发生错误"));
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3s);
}

// Content-Length promises 100 bytes, but only 9 arrive before the close. That must fail rather
// than return the partial "12345,0,0".
TEST(HttpFormClient, BodyCutShortByTheServerIsAReadFailure) {
  RawHttpServer server(
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n12345,0,0"});
  CHttpFormClient client("127.0.0.1", server.port(), kShort);
  ASSERT_EQ(client.Connect(), 1);
  std::string reply;
  EXPECT_EQ(client.PostForm("/cgi-bin/do_login", "x=1", reply), 0);
  EXPECT_EQ(reply, Gbk("传送数据发生错误"));
}

// Without Connect, and after CloseConnection, no request reaches the server at all. A second
// CloseConnection must also be accepted.
TEST(HttpFormClient, NoRequestWithoutAConnection) {
  RawHttpServer server({Response("200 OK", "ok")});
  CHttpFormClient never_connected("127.0.0.1", server.port(), kShort);
  ExpectTransportError(never_connected);

  CHttpFormClient closed("127.0.0.1", server.port(), kShort);
  ASSERT_EQ(closed.Connect(), 1);
  closed.CloseConnection();
  ExpectTransportError(closed);
  closed.CloseConnection();  // harmless twice
  EXPECT_TRUE(server.requests().empty());
}

// Hosts that are empty or that carry a path, query, user part, blank or '#' are refused by
// Connect. Later requests then fail with the error text, and port 0 is refused as well.
TEST(HttpFormClient, ConnectRefusesAHostThatIsNotPlain) {
  for (const char* host : {"", "127.0.0.1/evil?", "user@127.0.0.1", "127.0.0.1 x", "h#f"}) {
    CHttpFormClient client(host, 80, kShort);
    EXPECT_EQ(client.Connect(), 0) << host;
    std::string reply;
    EXPECT_EQ(client.PostForm("/", "", reply), 0) << host;
    EXPECT_EQ(reply, Gbk("传送数据发生错误"));
  }
  CHttpFormClient zero_port("127.0.0.1", 0, kShort);
  EXPECT_EQ(zero_port.Connect(), 0);
}

// The proxy variables point at a closed port, so a reply of "direct" can only mean the client
// ignored them. They are unset before the checks so that later tests run without them.
TEST(HttpFormClient, ProxyFromTheEnvironmentIsNotUsed) {
  RawHttpServer server({Response("200 OK", "direct")});
  // A proxy that refuses everything: the reply could only arrive by going direct.
  const std::string proxy = "http://127.0.0.1:" + std::to_string(test::ClosedLoopbackPort());
  ::setenv("http_proxy", proxy.c_str(), 1);
  ::setenv("all_proxy", proxy.c_str(), 1);
  CHttpFormClient client("127.0.0.1", server.port(), kShort);
  ASSERT_EQ(client.Connect(), 1);
  std::string reply;
  const int rc = client.PostForm("/", "", reply);
  ::unsetenv("http_proxy");
  ::unsetenv("all_proxy");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(reply, "direct");
}

// Each thread has its own client, and the single server thread serves the four connections in
// turn. Every exchange must get the full reply.
TEST(HttpFormClient, ClientsOnSeveralThreadsDoNotInterfere) {
  RawHttpServer server({Response("200 OK", "12345,0,0,0,0")});
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      CHttpFormClient client("127.0.0.1", server.port(), kShort);
      std::string reply;
      if (client.Connect() == 1 && client.PostForm("/x", "a=1", reply) == 1 &&
          reply == "12345,0,0,0,0")
        ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 4);
}

}  // namespace
}  // namespace tolm3
