/*
 * Converts the settings image to and from its file bytes, guards the shared record, and loads and
 * saves it. The file holds integers little-endian; on a big-endian host the four integer fields
 * are byte-swapped on the way in and out. The record keeps uid in an atomic apart from the locked
 * image, and Snapshot, Update and Replace move the value between the two while image_.uid stays
 * zero. Saving writes a temporary file and renames it over auth.dat, then puts the password into
 * the secret store instead of the file; loading takes it back from there.
 */
#include "core/settings_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>

#include "platform/paths.h"
#include "platform/secret_store.h"
#include "tolm3/build_settings.h"

namespace tolm3 {
namespace {

template <typename T>
T SwapIfBigEndian(T value) {
  if constexpr (std::endian::native == std::endian::big) {
    auto bytes = std::bit_cast<std::array<std::uint8_t, sizeof(T)>>(value);
    std::reverse(bytes.begin(), bytes.end());
    return std::bit_cast<T>(bytes);
  }
  return value;
}

// Only these four fields are multi-byte numbers; text and single-byte fields need no swapping.
void SwapIntegers(SettingsImage& image) {
  image.minutes = SwapIfBigEndian(image.minutes);
  image.mbytes = SwapIfBigEndian(image.mbytes);
  image.clock_offset = SwapIfBigEndian(image.clock_offset);
  image.uid = SwapIfBigEndian(image.uid);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    // An interrupted write is retried; a zero return counts as failure so the loop cannot spin
    // without progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

SettingsImage DecodeSettings(const std::uint8_t* bytes, std::size_t size) {
  SettingsImage image{};
  // Input shorter than the image leaves the rest zero from the value-initialisation above; longer
  // input is cut at 984 bytes.
  std::memcpy(&image, bytes, size < kSettingsImageSize ? size : kSettingsImageSize);
  SwapIntegers(image);
  return image;
}

SettingsBytes EncodeSettings(const SettingsImage& image) {
  SettingsImage copy = image;
  SwapIntegers(copy);
  SettingsBytes bytes{};
  std::memcpy(bytes.data(), &copy, kSettingsImageSize);
  return bytes;
}

SettingsImage SettingsRecord::Snapshot() const {
  std::lock_guard lock(mutex_);
  SettingsImage copy = image_;
  // The stored image keeps uid at zero, so the atomic's value is put into the copy.
  copy.uid = uid_.load();
  return copy;
}

void SettingsRecord::Update(const std::function<void(SettingsImage&)>& change) {
  std::lock_guard lock(mutex_);
  const std::int64_t before = uid_.load();
  // The change sees the current uid in the image; a new value it writes goes to the atomic, and
  // the field is zeroed again afterwards.
  image_.uid = before;
  change(image_);
  if (image_.uid != before) uid_.store(image_.uid);
  image_.uid = 0;
}

void SettingsRecord::Replace(const SettingsImage& image) {
  std::lock_guard lock(mutex_);
  image_ = image;
  uid_.store(image.uid);
  image_.uid = 0;
}

SettingsRecord& Settings() {
  // Never destroyed: detached workers may still read it while the process exits.
  static SettingsRecord* const record = new SettingsRecord;
  return *record;
}

SettingsStorage DefaultSettingsStorage() {
  // The secret store is made once per process and shared by every storage this returns.
  static const std::unique_ptr<SecretStore> secrets = MakeSecretStore();
  SettingsStorage storage;
  const std::string dir = UserCacheDir();
  // Without a cache directory the path stays empty, and loading and saving stop at their first
  // check.
  if (!dir.empty()) storage.path = dir + "/auth.dat";
  storage.secrets = secrets.get();
  // The secret is filed under the file's own path as its entry name.
  storage.secret_entry = storage.path;
  return storage;
}

void LoadSettings(SettingsRecord& record, const SettingsStorage& storage) {
  // The record is cleared first, so a missing file leaves everything zero, uid included.
  record.Replace(SettingsImage{});
  if (storage.path.empty()) return;
  std::FILE* file = std::fopen(storage.path.c_str(), "rb");
  if (!file) return;
  SettingsBytes bytes{};
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  SettingsImage image = DecodeSettings(bytes.data(), got);

  // A password standing in the file itself (an older file) is still honoured; the next save
  // moves it into the secret store and clears the field.
  if (image.password[0] == '\0' && image.save_password && storage.secrets) {
    if (auto saved = storage.secrets->Lookup(storage.secret_entry)) SetText(image.password, *saved);
  }
  record.Replace(image);
}

void SaveSettings(SettingsRecord& record, const SettingsStorage& storage) {
  if (storage.path.empty()) return;
  const auto slash = storage.path.rfind('/');
  // The parent directory is created with owner-only access; if that fails nothing is written.
  if (slash != std::string::npos && !MakeDirs(storage.path.substr(0, slash), 0700)) return;

  // Written beside the file and renamed over it, so a crash or a full disk never leaves a
  // truncated auth.dat behind.
  std::string temp = storage.path + ".XXXXXX";
  // mkostemp replaces the six X's in place with a unique suffix, which is why temp's buffer is
  // passed writable.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;

  SettingsImage image{};
  record.Update([&](SettingsImage& live) {
    // With save_password off the live record loses its password too, not only the file.
    if (!live.save_password) std::memset(live.password, 0, sizeof live.password);
    image = live;
  });
  const std::string password = TextOf(image.password);
  // The password is cleared from the copy before encoding, so the file never holds it.
  std::memset(image.password, 0, sizeof image.password);
  const SettingsBytes bytes = EncodeSettings(image);

  const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes.data(), bytes.size()) &&
                       ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // On any failure the temporary file is removed, the old auth.dat stays as it was and the secret
  // store is not touched.
  if (!written || !closed || std::rename(temp.c_str(), storage.path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return;
  }

  if (!storage.secrets) return;
  // An empty password or save_password off removes any stored secret instead.
  if (image.save_password && !password.empty()) {
    storage.secrets->Store(storage.secret_entry, password);
  } else {
    storage.secrets->Remove(storage.secret_entry);
  }
}

void ResetSettings(SettingsRecord& record, const SettingsStorage& storage,
                   std::string_view default_server) {
  SettingsImage image{};
  // A uid of -1 is the no-session value tested by NoSession.
  image.uid = -1;
  SetText(image.server, default_server);
  record.Replace(image);
  // The reset is written to disk at once.
  SaveSettings(record, storage);
}

void LoadSettings() { LoadSettings(Settings(), DefaultSettingsStorage()); }
void SaveSettings() { SaveSettings(Settings(), DefaultSettingsStorage()); }
void ResetSettings() { ResetSettings(Settings(), DefaultSettingsStorage(), kDefaultServer); }

}  // namespace tolm3
