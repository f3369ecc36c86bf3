/*
 * Implements SecretStore on the desktop secret service through libsecret, keeping each password
 * under a schema with one "entry" attribute. Store hex-encodes the secret before saving and Lookup
 * decodes it, so the two must stay paired. MakeSecretStore returns this implementation.
 */
#include <libsecret/secret.h>

#include "platform/secret_store.h"

namespace tolm3 {
namespace {

const SecretSchema* Schema() {
  // Built once on the first call. The static gives libsecret a schema pointer that lives for the
  // whole process.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.tolm3.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The secret service keeps UTF-8 text; a GBK password is not, so it travels as hex.
std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> FromHex(std::string_view hex) {
  // Only lowercase hex digits are accepted, matching ToHex's output. An odd length or any other
  // character, such as 'A', rejects the whole value.
  if (hex.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "4f" gives hi 4 and lo 15, producing the byte 0x4F.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

class LibsecretStore final : public SecretStore {
 public:
  bool Store(std::string_view entry, std::string_view secret) override {
    std::string e(entry), s = ToHex(secret);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, "tolm3 password",
                                             s.c_str(), nullptr, &error, "entry", e.c_str(),
                                             nullptr);
    if (error) g_error_free(error);
    return ok;
  }

  std::optional<std::string> Lookup(std::string_view entry) override {
    std::string e(entry);
    GError* error = nullptr;
    gchar* pw = secret_password_lookup_sync(Schema(), nullptr, &error, "entry", e.c_str(), nullptr);
    if (error) g_error_free(error);
    if (!pw) return std::nullopt;
    std::optional<std::string> out = FromHex(pw);
    secret_password_free(pw);
    return out;
  }

  bool Remove(std::string_view entry) override {
    std::string e(entry);
    GError* error = nullptr;
    secret_password_clear_sync(Schema(), nullptr, &error, "entry", e.c_str(), nullptr);
    // Only an error counts as failure. The call's return value, which reports whether anything was
    // removed, is ignored, so a missing entry still reports success.
    bool ok = error == nullptr;
    if (error) g_error_free(error);
    return ok;
  }
};

}  // namespace

std::unique_ptr<SecretStore> MakeSecretStore() { return std::make_unique<LibsecretStore>(); }

}  // namespace tolm3
