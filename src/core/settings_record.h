#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tolm3 {

class SecretStore;

inline constexpr std::size_t kSettingsImageSize = 984;

// The settings file's format, byte for byte: no header, no version, no checksum. Text fields
// are GBK, NUL-terminated inside their width; the last byte of a field ends its text at the
// latest. Integers are little-endian in the file.
struct SettingsImage {
  char username[64];
  char password[64];
  char server[64];
  std::uint8_t drop;
  std::uint8_t pad0[3];
  std::int32_t minutes;
  std::int32_t mbytes;
  std::uint8_t save_password;
  std::uint8_t auto_connect;
  std::uint8_t start_with_system;
  std::uint8_t pad1;
  std::int32_t clock_offset;
  std::uint8_t pad2[4];
  std::int64_t uid;
  char ip[16];
  char mask[16];
  char gateway[16];
  char dns1[16];
  char dns2[16];
  char dhcp_server[16];
  char mac[20];
  char server_v6[128];
  char adapter_description[512];
  std::uint8_t minimize_on_connect;
  std::uint8_t pad3[3];
};

static_assert(sizeof(SettingsImage) == kSettingsImageSize);
static_assert(offsetof(SettingsImage, username) == 0);
static_assert(offsetof(SettingsImage, password) == 64);
static_assert(offsetof(SettingsImage, server) == 128);
static_assert(offsetof(SettingsImage, drop) == 192);
static_assert(offsetof(SettingsImage, minutes) == 196);
static_assert(offsetof(SettingsImage, mbytes) == 200);
static_assert(offsetof(SettingsImage, save_password) == 204);
static_assert(offsetof(SettingsImage, auto_connect) == 205);
static_assert(offsetof(SettingsImage, start_with_system) == 206);
static_assert(offsetof(SettingsImage, clock_offset) == 208);
static_assert(offsetof(SettingsImage, uid) == 216);
static_assert(offsetof(SettingsImage, ip) == 224);
static_assert(offsetof(SettingsImage, mask) == 240);
static_assert(offsetof(SettingsImage, gateway) == 256);
static_assert(offsetof(SettingsImage, dns1) == 272);
static_assert(offsetof(SettingsImage, dns2) == 288);
static_assert(offsetof(SettingsImage, dhcp_server) == 304);
static_assert(offsetof(SettingsImage, mac) == 320);
static_assert(offsetof(SettingsImage, server_v6) == 340);
static_assert(offsetof(SettingsImage, adapter_description) == 468);
static_assert(offsetof(SettingsImage, minimize_on_connect) == 980);

using SettingsBytes = std::array<std::uint8_t, kSettingsImageSize>;

// Pure conversions between the file's bytes and the image; a short input leaves the rest zero.
SettingsImage DecodeSettings(const std::uint8_t* bytes, std::size_t size);
SettingsBytes EncodeSettings(const SettingsImage& image);

// Text of a fixed-width field: up to its terminator, at most width - 1 bytes.
template <std::size_t N>
std::string TextOf(const char (&field)[N]) {
  return std::string(field, ::strnlen(field, N - 1));
}

// Stores at most width - 1 bytes and clears the rest of the field.
template <std::size_t N>
void SetText(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size() < N - 1 ? text.size() : N - 1);
}

// The one process-wide record. Workers and the UI thread share it, so every access goes through
// the record: `uid` is one 64-bit atomic, the rest is guarded by a mutex held only for copies.
class SettingsRecord final {
 public:
  SettingsRecord() = default;
  SettingsRecord(const SettingsRecord&) = delete;
  SettingsRecord& operator=(const SettingsRecord&) = delete;

  // A consistent copy of the whole record, `uid` included.
  SettingsImage Snapshot() const;
  // Changes the record under its lock; a change of image.uid is carried over to `uid`.
  void Update(const std::function<void(SettingsImage&)>& change);
  // Replaces the whole record, `uid` included.
  void Replace(const SettingsImage& image);

  std::int64_t Uid() const { return uid_.load(); }
  void SetUid(std::int64_t uid) { uid_.store(uid); }

  template <std::size_t N>
  std::string Get(char (SettingsImage::*field)[N]) const {
    std::lock_guard lock(mutex_);
    return TextOf(image_.*field);
  }
  template <std::size_t N>
  void Set(char (SettingsImage::*field)[N], std::string_view text) {
    std::lock_guard lock(mutex_);
    SetText(image_.*field, text);
  }
  template <typename T>
  T Get(T SettingsImage::*field) const {
    std::lock_guard lock(mutex_);
    return image_.*field;
  }
  template <typename T>
  void Set(T SettingsImage::*field, T value) {
    std::lock_guard lock(mutex_);
    image_.*field = value;
  }

 private:
  mutable std::mutex mutex_;
  SettingsImage image_{};  // image_.uid is unused; uid_ holds the value
  std::atomic<std::int64_t> uid_{0};
};

static_assert(std::atomic<std::int64_t>::is_always_lock_free);

SettingsRecord& Settings();

// Where the record is kept. The password never goes into the file: `secrets` holds it under
// `secret_entry`; without a reachable store it is simply not saved.
struct SettingsStorage {
  std::string path;
  SecretStore* secrets = nullptr;
  std::string secret_entry;
};

// auth.dat in the per-user cache directory, the platform's secret store.
SettingsStorage DefaultSettingsStorage();

void LoadSettings(SettingsRecord& record, const SettingsStorage& storage);
void SaveSettings(SettingsRecord& record, const SettingsStorage& storage);
void ResetSettings(SettingsRecord& record, const SettingsStorage& storage,
                   std::string_view default_server);

// The process-wide record with the default storage and the built-in server.
void LoadSettings();
void SaveSettings();
void ResetSettings();

}  // namespace tolm3
