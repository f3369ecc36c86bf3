/*
 * Checks a libsodium detached signature over a file, given the public key as hex. Both files are
 * read whole under a size cap, and the signature file must be exactly crypto_sign_BYTES long. A
 * malformed key or any read failure yields false.
 */
#include <sodium.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform/signature.h"

namespace tolm3 {
namespace {

// Updates are a few megabytes; anything far beyond is refused rather than read into memory.
constexpr std::streamoff kMaxSignedFileSize = 256LL * 1024 * 1024;

std::optional<std::string> ReadWhole(const std::string& path, std::streamoff limit) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  // Opening at the end makes tellg give the file length, and -1 signals a failure.
  if (size < 0 || size > limit) return std::nullopt;
  in.seekg(0);
  std::string data(static_cast<std::size_t>(size), '\0');
  if (size > 0 && !in.read(data.data(), size)) return std::nullopt;
  // A file that grew while we read it is not the file we measured.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return data;
}

}  // namespace

bool VerifyDetachedSignature(const std::string& file_path, const std::string& signature_path,
                             const std::string& public_key_hex) {
  if (sodium_init() < 0) return false;

  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  size_t key_len = 0;
  const char* hex_end = nullptr;
  // Exactly 64 hex characters are needed. A non-hex character stops decoding early, which leaves
  // key_len short and causes the key to be refused.
  if (public_key_hex.size() != 2 * sizeof key ||
      sodium_hex2bin(key, sizeof key, public_key_hex.data(), public_key_hex.size(), nullptr,
                     &key_len, &hex_end) != 0 ||
      key_len != sizeof key) {
    return false;
  }

  static_assert(kDetachedSignatureSize == crypto_sign_BYTES);
  // Passing crypto_sign_BYTES as the limit refuses a longer signature file before its contents are
  // loaded.
  const auto signature = ReadWhole(signature_path, crypto_sign_BYTES);
  if (!signature || signature->size() != crypto_sign_BYTES) return false;
  const auto message = ReadWhole(file_path, kMaxSignedFileSize);
  if (!message) return false;

  return crypto_sign_verify_detached(
             reinterpret_cast<const unsigned char*>(signature->data()),
             reinterpret_cast<const unsigned char*>(message->data()), message->size(), key) == 0;
}

}  // namespace tolm3
