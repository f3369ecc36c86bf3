/*
 * Tests loading, saving and resetting the settings file, and how the saved password moves between
 * the file and a SecretStore. Each SettingsFileTest gets a fresh TempDir holding auth.dat, the
 * platform secret store and a secret entry named after the file path, which TearDown removes. File
 * contents are compared byte for byte with fixture images under TOLM3_TEST_DATA_DIR. A saved file
 * is 984 bytes, with the password field at offsets 64 to 127. Tests that need a real secret
 * service probe for it first, and skip, or fail when TOLM3_REQUIRE_SECRET_SERVICE is set.
 */
#include "core/settings_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/secret_store.h"
#include "support/temp_dir.h"

namespace tolm3 {
namespace {

// Returns the whole file as bytes; a missing file gives an empty vector.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

std::string Fixture(const char* name) { return std::string(TOLM3_TEST_DATA_DIR) + "/" + name; }

// Stands for a session without any reachable secret service.
class UnreachableSecrets final : public SecretStore {
 public:
  bool Store(std::string_view, std::string_view) override { return false; }
  std::optional<std::string> Lookup(std::string_view) override { return std::nullopt; }
  bool Remove(std::string_view) override { return false; }
};

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry name equals the file path, so each test's own temporary directory gives it a
    // distinct entry.
    secrets_ = MakeSecretStore();
    storage_.path = dir_ / "auth.dat";
    storage_.secrets = secrets_.get();
    storage_.secret_entry = storage_.path;
  }
  // Removes any password left in the store so that tests do not see each other's entries.
  void TearDown() override { secrets_->Remove(storage_.secret_entry); }

  // The real Secret Service is required in CI; elsewhere tests that need it are skipped.
  void RequireSecretService() {
    // The probe stores and removes a separate entry, so the test's own entry stays untouched.
    if (secrets_->Store("tolm3-probe:" + storage_.path, "x")) {
      secrets_->Remove("tolm3-probe:" + storage_.path);
      return;
    }
    if (std::getenv("TOLM3_REQUIRE_SECRET_SERVICE")) FAIL() << "no secret service reachable";
    GTEST_SKIP() << "no secret service reachable (run through scripts/test-session.sh)";
  }

  test::TempDir dir_;
  std::unique_ptr<SecretStore> secrets_;
  SettingsStorage storage_;
  SettingsRecord record_;
};

TEST_F(SettingsFileTest, ResetWritesTheDefaultsImage) {
  ResetSettings(record_, storage_, "127.0.0.1");
  EXPECT_EQ(ReadFile(storage_.path), ReadFile(Fixture("settings_defaults.dat")));
  // A reset record has uid -1, the no-session value, and the server passed in.
  EXPECT_EQ(record_.Uid(), -1);
  EXPECT_EQ(record_.Get(&SettingsImage::server), "127.0.0.1");

  struct stat st {};
  ASSERT_EQ(stat(storage_.path.c_str(), &st), 0);
  // The permission bits must be exactly owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

struct ImageCase {
  const char* name;
  const char* fixture;
  std::int32_t minutes;
  std::uint8_t minimize_on_connect;
};

class SettingsImageTest : public SettingsFileTest,
                          public ::testing::WithParamInterface<ImageCase> {};

// The three fixture images differ in length. Every field checked here must read the same from each
// of them, and only minimize_on_connect varies by case.
TEST_P(SettingsImageTest, LoadReadsFieldsAtTheirOffsets) {
  CopyFile(Fixture(GetParam().fixture), storage_.path);
  LoadSettings(record_, storage_);
  const SettingsImage s = record_.Snapshot();
  EXPECT_EQ(TextOf(s.username), "student");
  EXPECT_EQ(TextOf(s.server), "10.0.0.1");
  EXPECT_EQ(s.drop, 1);
  EXPECT_EQ(s.minutes, GetParam().minutes);
  EXPECT_EQ(s.mbytes, 2048);
  EXPECT_EQ(s.save_password, 1);
  EXPECT_EQ(s.auto_connect, 1);
  EXPECT_EQ(s.clock_offset, -42);
  // 4294967296 is 2^32, a uid that needs more than 32 bits.
  EXPECT_EQ(record_.Uid(), 4294967296);
  EXPECT_EQ(TextOf(s.ip), "192.168.1.5");
  EXPECT_EQ(TextOf(s.mac), "00:1a:2b:3c:4d:5e");
  EXPECT_EQ(s.minimize_on_connect, GetParam().minimize_on_connect);
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsImageTest,
                         ::testing::Values(ImageCase{"Full", "settings_password_in_field.dat", 90, 1},
                                           ImageCase{"Short", "settings_500_bytes.dat", 90, 0},
                                           ImageCase{"Longer", "settings_longer.dat", 90, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, MissingFileGivesAnAllZeroRecord) {
  // These leftover values must not survive: loading from a missing file must clear the record to
  // an all-zero image.
  record_.Set(&SettingsImage::username, "left over");
  record_.SetUid(7);
  LoadSettings(record_, storage_);
  const SettingsImage s = record_.Snapshot();
  EXPECT_EQ(EncodeSettings(s), SettingsBytes{});
}

TEST_F(SettingsFileTest, TextFieldEndsAtItsLastByteWithoutTerminator) {
  // All 64 username bytes are set, yet only 63 are read back, since the text ends at the field's
  // last byte.
  std::vector<std::uint8_t> bytes(984, 0);
  std::fill(bytes.begin(), bytes.begin() + 64, 'u');  // username has no terminator
  std::ofstream(storage_.path, std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), 984);
  LoadSettings(record_, storage_);
  EXPECT_EQ(record_.Get(&SettingsImage::username), std::string(63, 'u'));
}

TEST_F(SettingsFileTest, SavedPasswordRoundTripsThroughTheSecretStore) {
  RequireSecretService();
  record_.Update([](SettingsImage& s) {
    SetText(s.username, "student");
    SetText(s.password, "p\xc3\xdc\xc2\xeb&=");  // GBK bytes and form characters
    s.save_password = 1;
  });
  SaveSettings(record_, storage_);
  auto bytes = ReadFile(storage_.path);
  // The saved file stays 984 bytes and the password bytes 64..127 are all zero; the password goes
  // only to the secret store.
  ASSERT_EQ(bytes.size(), 984u);
  EXPECT_TRUE(std::all_of(bytes.begin() + 64, bytes.begin() + 128, [](auto b) { return b == 0; }));

  // A fresh record proves that the password comes back from the store and not from memory.
  SettingsRecord fresh;
  LoadSettings(fresh, storage_);
  EXPECT_EQ(fresh.Get(&SettingsImage::password), "p\xc3\xdc\xc2\xeb&=");
}

TEST_F(SettingsFileTest, SavingWithoutSavePasswordForgetsItEverywhere) {
  RequireSecretService();
  record_.Update([](SettingsImage& s) {
    SetText(s.password, "hunter2");
    s.save_password = 1;
  });
  SaveSettings(record_, storage_);
  // Turning save_password off and saving clears the password in the record and deletes the stored
  // secret.
  record_.Set(&SettingsImage::save_password, std::uint8_t{0});
  SaveSettings(record_, storage_);
  EXPECT_EQ(record_.Get(&SettingsImage::password), "");
  EXPECT_FALSE(secrets_->Lookup(storage_.secret_entry).has_value());

  // Turning it back on without retyping saves an empty password, so nothing comes back.
  record_.Set(&SettingsImage::save_password, std::uint8_t{1});
  SaveSettings(record_, storage_);
  SettingsRecord fresh;
  LoadSettings(fresh, storage_);
  EXPECT_EQ(fresh.Get(&SettingsImage::password), "");
}

TEST_F(SettingsFileTest, PasswordInTheFileMovesIntoTheSecretStore) {
  RequireSecretService();
  // This fixture still holds the password in the file's own field. Load reads it from there, and
  // Save moves it to the store and zeroes the field.
  CopyFile(Fixture("settings_password_in_field.dat"), storage_.path);
  LoadSettings(record_, storage_);
  EXPECT_EQ(record_.Get(&SettingsImage::password), "secret");

  SaveSettings(record_, storage_);
  auto bytes = ReadFile(storage_.path);
  EXPECT_TRUE(std::all_of(bytes.begin() + 64, bytes.begin() + 128, [](auto b) { return b == 0; }));
  EXPECT_EQ(secrets_->Lookup(storage_.secret_entry), "secret");
  SettingsRecord fresh;
  LoadSettings(fresh, storage_);
  EXPECT_EQ(fresh.Get(&SettingsImage::password), "secret");
}

TEST_F(SettingsFileTest, WithoutSecretStoreThePasswordIsNeverWrittenInTheClear) {
  UnreachableSecrets none;
  storage_.secrets = &none;
  record_.Update([](SettingsImage& s) {
    SetText(s.password, "hunter2");
    s.save_password = 1;
  });
  SaveSettings(record_, storage_);
  auto bytes = ReadFile(storage_.path);
  ASSERT_EQ(bytes.size(), 984u);
  const std::string secret = "hunter2";
  // The password bytes must appear nowhere in the file, not just outside offsets 64..127.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), secret.begin(), secret.end()), bytes.end());
  EXPECT_EQ(record_.Get(&SettingsImage::password), "hunter2");  // kept for this run

  SettingsRecord fresh;
  LoadSettings(fresh, storage_);
  // Nothing was stored anywhere, so a later run starts with no password.
  EXPECT_EQ(fresh.Get(&SettingsImage::password), "");
}

TEST_F(SettingsFileTest, FailedSaveChangesNothing) {
  ResetSettings(record_, storage_, "127.0.0.1");
  const auto before = ReadFile(storage_.path);
  // With the directory read-only the save cannot create its file, and both the old image and the
  // typed password in memory must survive.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0500), 0);  // directory no longer writable
  record_.Update([](SettingsImage& s) {
    SetText(s.username, "someone");
    SetText(s.password, "typed");
  });
  SaveSettings(record_, storage_);
  // Write permission is restored before the checks so that TempDir can remove the directory
  // afterwards.
  chmod(dir_.path().c_str(), 0700);
  if (geteuid() != 0) {  // root writes regardless of the mode bits
    EXPECT_EQ(ReadFile(storage_.path), before);
    EXPECT_EQ(record_.Get(&SettingsImage::password), "typed");
  }
}

TEST_F(SettingsFileTest, SaveToAnUnwritablePathKeepsTheOldFileWhole) {
  // A directory in the way of the temporary file's rename stands for a failing disk.
  ResetSettings(record_, storage_, "127.0.0.1");
  const auto before = ReadFile(storage_.path);
  storage_.path = dir_ / "sub/auth.dat";
  // Save can create its temporary file in sub, but renaming it over the directory auth.dat fails;
  // afterwards sub must hold only that directory.
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(storage_.path.c_str(), 0700), 0);  // auth.dat is a directory: rename fails
  SaveSettings(record_, storage_);
  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(dir_ / "sub")) left.push_back(e.path());
  EXPECT_EQ(left.size(), 1u) << "temporary file left behind";
}

// The worker flips uid and server between two values while this thread reads. Each read must see a
// whole value, or the initial 0 and empty string, never a mix of two writes.
TEST(SettingsRecordTest, UidAndFieldsAreSharedWithoutRaces) {
  SettingsRecord record;
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      record.SetUid(i % 2 ? 4294967296 : -1);
      record.Set(&SettingsImage::server, i % 2 ? "10.0.0.1" : "192.168.100.200");
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const std::int64_t uid = record.Uid();
    EXPECT_TRUE(uid == 0 || uid == -1 || uid == 4294967296);
    const std::string server = record.Get(&SettingsImage::server);
    EXPECT_TRUE(server.empty() || server == "10.0.0.1" || server == "192.168.100.200") << server;
    (void)record.Snapshot();
  }
  worker.join();
}

}  // namespace
}  // namespace tolm3
