/*
 * Exercises StartUpdate against a simulated gateway whose web server serves an installer and a
 * program, each with a detached signature, from a temporary directory. The fixture signs both
 * files with a fresh libsodium key. It hands StartUpdate an UpdateContext carrying that key's hex
 * public key and a close_client callback that counts calls. Each test then checks the returned
 * UpdateOutcome, the files left in the download cache, the order of files the web server logged
 * and whether the installer script ran. The parameterized suite alters the served files or
 * signatures in one way per case and requires that nothing starts and the client stays open.
 */
#include "install/auto_update.h"

#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/gateway_sim.h"
#include "support/temp_dir.h"

namespace tolm3 {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes. A missing file gives an empty string, which WaitForMarker
  // relies on while polling.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Ed25519 key pair made fresh per instance by crypto_sign_keypair, so the fixture and the
// SignedByAnotherKey case each use a different key.
struct KeyPair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  KeyPair() { crypto_sign_keypair(pk, sk); }
  std::string PublicHex() const {
    // Two hex digits per key byte plus the terminating NUL that sodium_bin2hex writes.
    char hex[2 * sizeof pk + 1];
    sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    return hex;
  }
  std::string Sign(const std::string& data) const {
    // A detached signature is exactly crypto_sign_BYTES long; keeping it in a string lets it be
    // written to a .sig file verbatim.
    std::string sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    return sig;
  }
};

// The gateway's web server holds a signed installer and program file; the installer is a
// script that records how many arguments it got.
class AutoUpdateTest : public ::testing::Test {
 protected:
  static constexpr const char* kProgram = "client.exe";

  void SetUp() override {
    // sodium_init returns 0 on first success and 1 when already initialised; only a negative value
    // means failure, so every test may call it again.
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(sim_.Start()) << sim_.error();
    ASSERT_TRUE(sim_.SetFilesDir(served_.path()));
    marker_ = work_ / "installer-ran";
    // The script writes its argument count "$#" into the marker file, so a marker holding "0"
    // proves the installer was started with no arguments.
    installer_ = "#!/bin/sh\nprintf '%s' \"$#\" > '" + marker_ + "'\n";
    // The explicit length 14 keeps the embedded NUL and the two bytes after it ("new program" is
    // 11 characters, plus three more). Without it the string would stop at the NUL and byte-exact
    // comparisons could not notice a truncated copy.
    program_ = std::string("new program\0\x01\x02", 14);
    Publish(kUpdateInstallerName, installer_);
    Publish(kProgram, program_);
  }

  // Each served file gets a sibling "<name>.sig" holding the fixture key's signature over exactly
  // the published bytes.
  void Publish(const std::string& name, const std::string& data) {
    WriteFile(served_ / name, data);
    WriteFile(served_ / (name + ".sig"), key_.Sign(data));
  }

  UpdateContext Context() {
    UpdateContext c;
    c.server = sim_.host();
    c.http_port = sim_.http_port();
    // The directory contains a space; the tests expect only the base name, client.exe, to be
    // requested from the server.
    c.program_path = "/opt/campus net/bin/" + std::string(kProgram);
    c.download_dir = cache_.path();
    c.public_key_hex = key_.PublicHex();
    // Counts client closings: the tests expect 1 once a verified installer is about to be launched
    // and 0 otherwise.
    c.close_client = [this] { ++closes_; };
    return c;
  }

  bool WaitForMarker() {
    // Polls up to 500 × 10 ms, about 5 s, because the launched installer runs apart from
    // StartUpdate and may create its marker later.
    for (int i = 0; i < 500 && !fs::exists(marker_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The script writes after creating the file; wait for its content too.
    for (int i = 0; i < 100 && ReadFile(marker_).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reports only existence; callers compare the content themselves.
    return fs::exists(marker_);
  }

  std::vector<std::string> RequestedFiles() {
    std::vector<std::string> files;
    for (const auto& r : sim_.Records("web")) files.push_back(r.Get("file"));
    return files;
  }

  test::GatewaySim sim_;
  test::TempDir served_, cache_, work_;
  KeyPair key_;
  std::string marker_, installer_, program_;
  std::atomic<int> closes_{0};
};

TEST_F(AutoUpdateTest, SignedUpdateIsDownloadedVerifiedAndStartedWithoutArguments) {
  const UpdateContext context = Context();
  EXPECT_EQ(StartUpdate(context), UpdateOutcome::kStarted);

  // After the call, update.txt in the download directory holds the program path.
  // UnreachableServerStartsNothing shows it is written even when downloading fails.
  EXPECT_EQ(ReadFile(cache_ / "update.txt"), context.program_path);
  EXPECT_TRUE(ReadFile(cache_ / kUpdateInstallerName) == installer_);
  EXPECT_TRUE(ReadFile(cache_ / kProgram) == program_);
  // Installer first, then its signature, then the program and its signature. Only the base name of
  // program_path is requested.
  EXPECT_EQ(RequestedFiles(), (std::vector<std::string>{"tolm3_update.exe", "tolm3_update.exe.sig",
                                                        "client.exe", "client.exe.sig"}));
  // The client was closed exactly once before the installer's marker is awaited.
  EXPECT_EQ(closes_, 1);
  ASSERT_TRUE(WaitForMarker());
  EXPECT_EQ(ReadFile(marker_), "0");
}

TEST_F(AutoUpdateTest, ProgramNameIsOneEscapedPathSegment) {
  // The published name contains a space and non-ASCII text, so the request must carry it as one
  // escaped path segment that the server decodes back to this name.
  Publish("tolm3 客户端", program_);
  UpdateContext context = Context();
  context.program_path = "/opt/x/tolm3 客户端";
  EXPECT_EQ(StartUpdate(context), UpdateOutcome::kStarted);
  EXPECT_TRUE(ReadFile(cache_ / "tolm3 客户端") == program_);
  const auto files = RequestedFiles();
  ASSERT_EQ(files.size(), 4u);
  // Index 2 is the program request, after the installer and its signature.
  EXPECT_EQ(files[2], "tolm3 客户端");
  EXPECT_TRUE(WaitForMarker());
}

struct Tampering {
  const char* name;
  std::function<void(const std::string& served)> apply;
};

void PrintTo(const Tampering& t, std::ostream* os) { *os << t.name; }

class UpdateTamperingTest : public AutoUpdateTest,
                            public ::testing::WithParamInterface<Tampering> {};

TEST_P(UpdateTamperingTest, StartsNothingAndTheClientStaysOpen) {
  // Changes the served directory in the way this parameter names, before any download starts.
  GetParam().apply(served_.path());
  // Any outcome other than kStarted passes; which failure is reported depends on the kind of
  // tampering.
  EXPECT_NE(StartUpdate(Context()), UpdateOutcome::kStarted);
  EXPECT_EQ(closes_, 0);
  EXPECT_FALSE(fs::exists(marker_));
  const std::string installer = cache_ / kUpdateInstallerName;
  // A rejected installer may remain in the cache, but its owner-execute bit must not have been
  // set.
  if (fs::exists(installer)) {
    EXPECT_EQ(fs::status(installer).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
}

// The leading slash lets each lambda append these names directly to the served directory path.
const std::string kI = "/tolm3_update.exe";
const std::string kP = "/client.exe";

INSTANTIATE_TEST_SUITE_P(
    Ways, UpdateTamperingTest,
    ::testing::Values(
        Tampering{"InstallerAltered",
                  [](const std::string& d) {
                    std::ofstream(d + kI, std::ios::app) << "\n: tampered\n";
                  }},
        Tampering{"ProgramAltered",
                  [](const std::string& d) {
                    std::ofstream(d + kP, std::ios::app) << "x";
                  }},
        Tampering{"InstallerTruncated",
                  [](const std::string& d) {
                    fs::resize_file(d + kI, fs::file_size(d + kI) - 1);
                  }},
        Tampering{"InstallerMissing", [](const std::string& d) { fs::remove(d + kI); }},
        Tampering{"ProgramMissing", [](const std::string& d) { fs::remove(d + kP); }},
        Tampering{"InstallerSignatureMissing",
                  [](const std::string& d) { fs::remove(d + kI + ".sig"); }},
        Tampering{"ProgramSignatureMissing",
                  [](const std::string& d) { fs::remove(d + kP + ".sig"); }},
        Tampering{"SignatureTruncated",
                  [](const std::string& d) { fs::resize_file(d + kI + ".sig", 63); }},
        Tampering{"SignatureWithTrailingByte",
                  [](const std::string& d) {
                    std::ofstream(d + kI + ".sig", std::ios::app) << "\n";
                  }},
        Tampering{"SignatureFlipped",
                  [](const std::string& d) {
                    std::string sig = ReadFile(d + kP + ".sig");
                    sig[10] = static_cast<char>(sig[10] ^ 0x01);
                    WriteFile(d + kP + ".sig", sig);
                  }},
        Tampering{"SignaturesSwapped",
                  [](const std::string& d) {
                    const std::string a = ReadFile(d + kI + ".sig");
                    WriteFile(d + kI + ".sig", ReadFile(d + kP + ".sig"));
                    WriteFile(d + kP + ".sig", a);
                  }},
        Tampering{"SignedByAnotherKey",
                  [](const std::string& d) {
                    // Genuine signatures from a key the context does not carry; verifying against
                    // public_key_hex must fail.
                    KeyPair other;
                    WriteFile(d + kI + ".sig", other.Sign(ReadFile(d + kI)));
                    WriteFile(d + kP + ".sig", other.Sign(ReadFile(d + kP)));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutoUpdateTest, UnreachableServerStartsNothing) {
  UpdateContext context = Context();
  // Stopping the simulator after the context is built leaves host and port pointing at nothing
  // that listens.
  sim_.Stop();
  EXPECT_EQ(StartUpdate(context), UpdateOutcome::kDownloadFailed);
  EXPECT_EQ(ReadFile(cache_ / "update.txt"), context.program_path);
  EXPECT_EQ(closes_, 0);
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(AutoUpdateTest, NoHandOverFileMeansNoDownload) {
  UpdateContext context = Context();
  // A download directory that does not exist: StartUpdate reports kNoHandOver and requests nothing
  // from the server.
  context.download_dir = cache_ / "missing";
  EXPECT_EQ(StartUpdate(context), UpdateOutcome::kNoHandOver);
  EXPECT_TRUE(RequestedFiles().empty());
  EXPECT_EQ(closes_, 0);
}

TEST_F(AutoUpdateTest, ServerTextThatIsNotAPlainHostIsNotFetchedFrom) {
  // A path with a query, user info and a port; each must be refused before any request is made, so
  // the web log stays empty.
  for (const std::string server : {"127.0.0.1/other?", "user@127.0.0.1", "127.0.0.1:80"}) {
    UpdateContext context = Context();
    context.server = server;
    EXPECT_EQ(StartUpdate(context), UpdateOutcome::kDownloadFailed) << server;
  }
  EXPECT_TRUE(RequestedFiles().empty());
  EXPECT_EQ(closes_, 0);
}

TEST_F(AutoUpdateTest, VerifiedInstallerThatCannotRunStillClosesTheClient) {
  // Correctly signed bytes that the system cannot execute. The client is closed before the launch
  // is tried, so closes_ is 1 even though the outcome is kLaunchFailed.
  Publish(kUpdateInstallerName, std::string("\x7f" "ELF-not-really", 15));
  EXPECT_EQ(StartUpdate(Context()), UpdateOutcome::kLaunchFailed);
  EXPECT_EQ(closes_, 1);
}

}  // namespace
}  // namespace tolm3
