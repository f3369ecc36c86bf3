// DecodeSettings of any file content, then EncodeSettings, gives back exactly the file's first
// 984 bytes (a short file padded with zeros), and the text fields stay within their widths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/settings_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tolm3::SettingsImage image = tolm3::DecodeSettings(data, size);
  const tolm3::SettingsBytes bytes = tolm3::EncodeSettings(image);
  const std::size_t kept = size < tolm3::kSettingsImageSize ? size : tolm3::kSettingsImageSize;
  if (kept > 0 && std::memcmp(bytes.data(), data, kept) != 0) std::abort();
  for (std::size_t i = kept; i < bytes.size(); ++i) {
    if (bytes[i] != 0) std::abort();
  }
  const tolm3::SettingsImage again = tolm3::DecodeSettings(bytes.data(), bytes.size());
  if (tolm3::EncodeSettings(again) != bytes) std::abort();
  if (tolm3::TextOf(image.username).size() >= sizeof image.username) std::abort();
  if (tolm3::TextOf(image.adapter_description).size() >= sizeof image.adapter_description) {
    std::abort();
  }
  return 0;
}
