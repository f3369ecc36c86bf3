#include "platform/linux/curl_loader.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "platform/url_fetch.h"
#include "support/raw_http_server.h"

namespace tolm3 {
namespace {

// Answers every connection with a fixed five-byte page and records it, so a test can tell
// "no library" apart from "no server".
class HelloServer final {
 public:
  std::uint16_t port() const { return server_.port(); }
  std::string Url() const { return server_.Url("/"); }
  int connections() const { return static_cast<int>(server_.Requests().size()); }

 private:
  test::RawHttpServer server_{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"};
};

HttpRequest GetRoot(std::uint16_t port) {
  HttpRequest request;
  request.verb = "GET";
  request.host = "127.0.0.1";
  request.port = port;
  request.path = "/";
  request.max_body = 64;
  return request;
}

class CountingSink final : public UrlBodySink {
 public:
  bool Begin() override {
    ++begun;
    return true;
  }
  bool Write(const char* data, std::size_t size) override {
    body.append(data, size);
    return true;
  }
  int begun = 0;
  std::string body;
};

bool CurlMapped() {
  void* handle = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);  // drops only the reference NOLOAD just took
  return true;
}

// Runs in a fresh process: 0 when the library arrives with the first exchange and not earlier,
// otherwise the number of the step that failed.
int FirstUseProbe() {
  if (CurlMapped()) return 1;
  HelloServer server;
  std::unique_ptr<HttpTransport> transport = MakeHttpTransport("probe");
  if (!transport || CurlMapped()) return 2;
  std::string body;
  if (transport->Perform(GetRoot(server.port()), body) != HttpOutcome::kComplete) return 3;
  if (body != "hello" || !CurlMapped()) return 4;
  return 0;
}

TEST(CurlLoaderDeathTest, LibraryArrivesWithTheFirstExchangeNotAtStartUp) {
  // Re-executes the test binary, so nothing an earlier test loaded is mapped yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(FirstUseProbe()), ::testing::ExitedWithCode(0), "");
}

class ScopedCurlLibrary final {
 public:
  explicit ScopedCurlLibrary(CurlLibrary& library) { SetCurlLibraryForTesting(&library); }
  ~ScopedCurlLibrary() { SetCurlLibraryForTesting(nullptr); }
  ScopedCurlLibrary(const ScopedCurlLibrary&) = delete;
  ScopedCurlLibrary& operator=(const ScopedCurlLibrary&) = delete;
};

class UnusableLibrary : public ::testing::TestWithParam<const char*> {};

TEST_P(UnusableLibrary, EveryExchangeFailsAsATransportErrorWithoutContactingTheServer) {
  CurlLibrary library(GetParam());
  EXPECT_EQ(library.Get(), nullptr);
  EXPECT_EQ(library.Get(), nullptr);  // a second look does not half-load it

  HelloServer server;
  ScopedCurlLibrary use(library);
  std::unique_ptr<HttpTransport> transport = MakeHttpTransport("test");
  ASSERT_NE(transport, nullptr);  // the failure belongs to the exchange, like a network fault
  for (int i = 0; i < 2; ++i) {
    std::string body = "stale";
    EXPECT_EQ(transport->Perform(GetRoot(server.port()), body), HttpOutcome::kTransportError);
    EXPECT_EQ(body, "");
  }
  CountingSink sink;
  EXPECT_EQ(FetchUrl(server.Url(), sink), UrlFetchStatus::kNoSession);
  EXPECT_EQ(sink.begun, 0);
  EXPECT_EQ(server.connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Libraries, UnusableLibrary,
                         ::testing::Values("libtolm3-no-such-curl.so.4",  // not installed
                                           "libc.so.6"),  // loads, but has no curl entry points
                         [](const auto& info) { return info.index == 0 ? "Missing" : "Foreign"; });

TEST(CurlLoader, ThreadsRacingTheFirstUseShareOneLoad) {
  CurlLibrary library("libcurl.so.4");
  std::vector<const CurlApi*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&library, &slot] { slot = library.Get(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const CurlApi* api : seen) EXPECT_EQ(api, seen[0]);

  // The loaded entry points do a real exchange, also through the process-wide library.
  HelloServer server;
  ScopedCurlLibrary use(library);
  CountingSink sink;
  EXPECT_EQ(FetchUrl(server.Url(), sink), UrlFetchStatus::kDone);
  EXPECT_EQ(sink.begun, 1);
  EXPECT_EQ(sink.body, "hello");
}

}  // namespace
}  // namespace tolm3
