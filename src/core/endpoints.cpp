/*
 * Holds the process-wide port table and rewrites its entries from a comma-separated list of
 * key=port pairs.
 */
#include "core/endpoints.h"

#include <charconv>
#include <string_view>

namespace tolm3 {

// Function-local static created on first call; every caller shares this one table, which starts
// with the built-in defaults.
Endpoints& ActiveEndpoints() {
  static Endpoints endpoints;
  return endpoints;
}

void ApplyEndpointOverrides(const char* spec) {
  if (!spec) return;
  Endpoints& e = ActiveEndpoints();
  std::string_view rest(spec);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // With no comma left, the item is the whole rest and the loop ends after it; an empty item
    // between two commas fails the '=' test and is skipped.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    // Only a whole decimal number in 1..65535 is taken; "login=80x", "login=0" or "login=70000"
    // leave that port unchanged and parsing goes on with the next item.
    if (ec != std::errc{} || end != value.data() + value.size() || port == 0 || port > 65535) continue;
    const auto p = static_cast<std::uint16_t>(port);
    if (key == "login") e.login = p;
    else if (key == "heartbeat") e.heartbeat = p;
    else if (key == "web") e.web = p;
    else if (key == "http") e.http = p;
    else if (key == "notice") e.notice = p;
  }
}

}  // namespace tolm3
