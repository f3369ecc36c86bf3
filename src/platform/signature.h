#pragma once

#include <cstddef>
#include <string>

namespace tolm3 {

// Size of an Ed25519 detached signature as it is stored in a "<file>.sig" file: raw bytes.
inline constexpr std::size_t kDetachedSignatureSize = 64;

// True only when `signature_path` holds exactly one Ed25519 detached signature, made by the
// key `public_key_hex` (64 hex digits), over the whole content of `file_path`. Any unreadable
// file, malformed key or signature is false.
bool VerifyDetachedSignature(const std::string& file_path, const std::string& signature_path,
                             const std::string& public_key_hex);

}  // namespace tolm3
