#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/session.h"
#include "core/settings_record.h"
#include "protocol/http_form_client.h"

namespace tolm3 {

// The web host asked for its home page; a gateway that intercepts the request names itself.
struct DiscoveryProbe {
  std::string host;         // kProbeHost by default
  std::uint16_t port = 80;
  HttpTimeouts timeouts{};
};
DiscoveryProbe DefaultDiscoveryProbe();

// The gateway's address named by an interception page: what stands between the first
// "http://" and the next "/". nullopt when the marker is missing or opens the text, when no
// "/" follows or the address part is empty, when ParseDottedIPv4 rejects it, or when it holds
// anything but digits and dots (a host name, a port, markup: never a gateway's address).
std::optional<std::string> FindServerCandidate(std::string_view reply);

// The settings page's two controls that the search writes (GBK texts). Either may be empty.
struct DiscoveryView {
  std::function<void(std::string_view)> set_status;   // the status line
  std::function<void(std::string_view)> set_address;  // the address box
};

enum class DiscoveryResult {
  kSessionOpen,   // "请先断开连接！" shown, nothing else done
  kConnectFailed, // "网络连接错误，无法获取认证地址。" shown
  kNotFound,      // "未找到认证服务器，…" shown
  kSaved,         // found, the user said Yes: server set and the settings saved
  kNotSaved,      // found, the user said No: the address is only in the address box
};

struct DiscoveryOutcome {
  DiscoveryResult result = DiscoveryResult::kNotFound;
  std::string address;  // the candidate when one was found
};

// The settings page's "搜索认证地址": refuses while a session is open, asks the probe host for
// "/", takes the gateway's address from the answer, shows it in the address box and asks
// whether to save it; on Yes stores it as `server` and saves the settings. Every message goes
// through `delivery`. Blocks the calling (UI) thread for the length of one HTTP exchange.
DiscoveryOutcome OnSearchServer(SessionDelivery& delivery, const DiscoveryView& view,
                                SettingsRecord& record, const SettingsStorage& storage,
                                const DiscoveryProbe& probe);
// The same on the process-wide record, its default storage and the built-in probe host.
DiscoveryOutcome OnSearchServer(SessionDelivery& delivery, const DiscoveryView& view);

}  // namespace tolm3
