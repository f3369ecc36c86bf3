/*
 * Checks FetchUrlToFile, and the streaming FetchUrl beneath it, against a raw HTTP server that
 * answers with one fixed byte string. File tests check the status returned, the file's exact bytes
 * and whether the file exists at all. Sink tests use RecordingSink to see how often the
 * destination is opened and how large each write is.
 */
#include "install/url_fetch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/url_fetch.h"
#include "support/loopback.h"
#include "support/raw_http_server.h"
#include "support/temp_dir.h"

namespace tolm3 {
namespace {

using test::RawHttpServer;

// Seeding with the length gives each size the same bytes on every run. The bytes span 0 to 255,
// zero included, so the body is not text.
std::string RandomBytes(size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Any status other than 200 gets the reason "Not Found". With with_length false there is no
// Content-Length, so the body ends only when the server closes.
std::string Response(int status, const std::string& body, bool with_length = true) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                  "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
  if (with_length) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// Reads the whole file as raw bytes, so zero bytes and binary data come back unchanged.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct BodyCase {
  const char* name;
  int status;
  std::string body;
  bool with_length;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class FetchBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(FetchBodyTest, WholeBodyLandsInTheFileWhateverTheStatus) {
  const BodyCase& c = GetParam();
  RawHttpServer server(Response(c.status, c.body, c.with_length));
  ASSERT_NE(server.port(), 0);
  test::TempDir dir;
  const std::string path = dir / "out.bin";
  // An older, longer file is replaced, not overwritten in place.
  std::ofstream(path, std::ios::binary) << std::string(100000, 'x');

  // Even the 404 case must return FETCH_OK and store its page, since only the body is looked at.
  EXPECT_EQ(FetchUrlToFile(server.Url("/files/out.bin"), path), FETCH_OK);
  const std::string got = ReadFile(path);
  // Sizes are compared first, so a length mismatch is reported as numbers before the byte
  // comparison.
  EXPECT_EQ(got.size(), c.body.size());
  EXPECT_TRUE(got == c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, FetchBodyTest,
    ::testing::Values(BodyCase{"Empty", 200, "", true},
                      BodyCase{"OneFullChunk", 200, RandomBytes(16384), true},
                      BodyCase{"SeveralChunksUntilClose", 200, RandomBytes(40000), false},
                      BodyCase{"ZeroBytesInside", 200, std::string("ab\0cd\0", 6), true},
                      BodyCase{"ErrorPage", 404, "<html><body>404 not found</body></html>", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FetchUrlToFile, AsksForAFreshCopyAndLooksAtNothingButTheBody) {
  RawHttpServer server(Response(200, "x"));
  test::TempDir dir;
  ASSERT_EQ(FetchUrlToFile(server.Url("/files/tolm3_update.exe"), dir / "f"), FETCH_OK);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0];
  // An rfind starting at position 0 matches only at the start, so the request line must open the
  // head.
  EXPECT_EQ(head.rfind("GET /files/tolm3_update.exe HTTP/1.1\r\n", 0), 0u) << head;
  // The Accept header must match byte for byte, including its three spaces.
  EXPECT_NE(head.find("\r\nAccept:   */*\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nPragma: no-cache\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << head;
}

TEST(FetchUrlToFile, UnreachableServerGivesOneAndLeavesNoFile) {
  test::TempDir dir;
  const std::string path = dir / "never";
  // Nothing listens on the closed port, so the URL step fails before any file is created.
  EXPECT_EQ(FetchUrlToFile("http://127.0.0.1:" + std::to_string(test::ClosedLoopbackPort()) + "/files/x", path),
            FETCH_URL_FAILED);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FetchUrlToFile, ServerThatClosesWithoutAnswerGivesOne) {
  // The server accepts the connection and then closes it without sending a single byte.
  RawHttpServer server("");
  test::TempDir dir;
  EXPECT_EQ(FetchUrlToFile(server.Url("/files/x"), dir / "x"), FETCH_URL_FAILED);
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(FetchUrlToFile, MissingDirectoryGivesTwo) {
  RawHttpServer server(Response(200, "body"));
  test::TempDir dir;
  // The parent directories do not exist, so the destination file cannot be opened.
  EXPECT_EQ(FetchUrlToFile(server.Url("/files/x"), dir / "no/such/dir/x"), FETCH_FILE_FAILED);
}

TEST(FetchUrlToFile, BrokenTransferGivesThreeAndKeepsWhatArrived) {
  const std::string part = RandomBytes(300);
  // Content-Length promises 1000 bytes but only 300 arrive before the close. The fetch reports a
  // read failure, and the file keeps exactly those 300 bytes.
  RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + part);
  test::TempDir dir;
  const std::string path = dir / "partial";
  EXPECT_EQ(FetchUrlToFile(server.Url("/files/x"), path), FETCH_READ_FAILED);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(ReadFile(path) == part);
}

TEST(FetchUrlToFile, BrokenBeforeAnyBodyByteStillLeavesTheFile) {
  // A valid header with no body after it still creates the file, which ends up empty.
  RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  test::TempDir dir;
  EXPECT_EQ(FetchUrlToFile(server.Url("/files/x"), dir / "x"), FETCH_READ_FAILED);
  EXPECT_TRUE(std::filesystem::exists(dir / "x"));
  EXPECT_EQ(std::filesystem::file_size(dir / "x"), 0u);
}

// The streaming contract underneath: the destination is opened once, before any byte, and
// never gets more than one chunk at a time.
class RecordingSink final : public UrlBodySink {
 public:
  // Returning false here must end the fetch before any Write.
  bool Begin() override {
    ++begins;
    return accept_begin;
  }
  bool Write(const char* data, std::size_t size) override {
    // Each write must come after exactly one Begin.
    EXPECT_EQ(begins, 1);
    largest = std::max(largest, size);
    body.append(data, size);
    return true;
  }
  int begins = 0;
  bool accept_begin = true;
  std::size_t largest = 0;
  std::string body;
};

TEST(FetchUrl, StreamsInChunksNoLargerThanOneChunk) {
  // 200000 bytes without Content-Length force many reads until the server closes, so the body
  // arrives in several chunks.
  const std::string body = RandomBytes(200000);
  RawHttpServer server(Response(200, body, false));
  RecordingSink sink;
  EXPECT_EQ(FetchUrl(server.Url("/big"), sink), UrlFetchStatus::kDone);
  EXPECT_EQ(sink.begins, 1);
  EXPECT_LE(sink.largest, kUrlFetchChunk);
  EXPECT_TRUE(sink.body == body);
}

TEST(FetchUrl, RefusedDestinationStopsBeforeAnyWrite) {
  RawHttpServer server(Response(200, RandomBytes(50000)));
  RecordingSink sink;
  sink.accept_begin = false;
  // A refused Begin gives kSinkFailed, and the sink never receives a byte.
  EXPECT_EQ(FetchUrl(server.Url("/big"), sink), UrlFetchStatus::kSinkFailed);
  EXPECT_EQ(sink.begins, 1);
  EXPECT_TRUE(sink.body.empty());
}

}  // namespace
}  // namespace tolm3
