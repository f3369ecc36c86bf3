#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolm3 {

// The per-user secret store that holds the saved password. Every call may block briefly on
// the session bus; each returns failure rather than throwing when no store is reachable.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual bool Store(std::string_view entry, std::string_view secret) = 0;
  // nullopt when there is no entry or no store.
  virtual std::optional<std::string> Lookup(std::string_view entry) = 0;
  // True when the entry is gone afterwards (also when there was none).
  virtual bool Remove(std::string_view entry) = 0;
};

std::unique_ptr<SecretStore> MakeSecretStore();

}  // namespace tolm3
