/*
 * Finds the authentication gateway by sending one HTTP GET for / to a probe host and reading the
 * gateway's address out of whatever page comes back. OnSearchServer drives the settings page. It
 * checks for an open session, updates the status and address callbacks, and reports each failure
 * through the delivery. Only after the user answers Yes does it write the server into the record
 * and save it.
 */
#include "install/server_discovery.h"

#include <algorithm>

#include "platform/text_codec.h"
#include "protocol/dotted_ipv4.h"
#include "tolm3/build_settings.h"

namespace tolm3 {
namespace {

constexpr std::string_view kMarker = "http://";

void Show(const std::function<void(std::string_view)>& control, std::string_view text) {
  if (control) control(text);
}

}  // namespace

DiscoveryProbe DefaultDiscoveryProbe() { return DiscoveryProbe{kProbeHost, 80, {}}; }

std::optional<std::string> FindServerCandidate(std::string_view reply) {
  const auto marker = reply.find(kMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view rest = reply.substr(marker + kMarker.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const std::string_view candidate = rest.substr(0, slash);
  // ParseDottedIPv4 skips every byte but digits and dots, so "www.163.com.cn" or
  // "1.2.3.4:8080" would pass it; the saved server must be the address itself.
  const bool digits_and_dots = std::all_of(candidate.begin(), candidate.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.';
  });
  // A zero result from ParseDottedIPv4 counts as a rejection.
  if (!digits_and_dots || ParseDottedIPv4(candidate) == 0) return std::nullopt;
  return std::string(candidate);
}

DiscoveryOutcome OnSearchServer(SessionDelivery& delivery, const DiscoveryView& view,
                                SettingsRecord& record, const SettingsStorage& storage,
                                const DiscoveryProbe& probe) {
  DiscoveryOutcome outcome;
  if (SessionOpen(record.Uid())) {
    delivery.MessageBox(Gbk("请先断开连接！"), Gbk("提示"), MsgIcon::kInformation, MsgButtons::kOk);
    outcome.result = DiscoveryResult::kSessionOpen;
    return outcome;
  }
  Show(view.set_status, Gbk("正在努力查找..."));

  // Each failure after the status line was set shows the error box, clears the status line and
  // returns a copy of the outcome with the given result.
  const auto fail = [&](DiscoveryResult result, std::string_view message) {
    delivery.MessageBox(message, Gbk("错误"), MsgIcon::kError, MsgButtons::kOk);
    Show(view.set_status, {});
    outcome.result = result;
    return outcome;
  };

  std::string reply;
  {
    CHttpFormClient client(probe.host, probe.port, probe.timeouts);
    if (client.Connect() == 0) {
      return fail(DiscoveryResult::kConnectFailed, Gbk("网络连接错误，无法获取认证地址。"));
    }
    // The GetForm result is ignored, because the candidate search decides on the reply text alone.
    client.GetForm("/", {}, reply);  // on failure the reply is the client's error text
    client.CloseConnection();
  }

  std::optional<std::string> candidate = FindServerCandidate(reply);
  if (!candidate) {
    return fail(DiscoveryResult::kNotFound,
                Gbk("未找到认证服务器，请检查网络，确保本机在认证范围之内，且无连接到公网的路由。"));
  }

  outcome.address = *candidate;
  // The address box is filled before the question, so on No the found address still stays visible
  // there.
  Show(view.set_address, *candidate);
  Show(view.set_status, {});
  const MsgAnswer answer = delivery.MessageBox(Gbk("已找到认证地址，是否要保存？"), Gbk("成功"),
                                               MsgIcon::kInformation, MsgButtons::kYesNo);
  if (answer != MsgAnswer::kYes) {
    outcome.result = DiscoveryResult::kNotSaved;
    return outcome;
  }
  record.Set(&SettingsImage::server, *candidate);
  SaveSettings(record, storage);
  outcome.result = DiscoveryResult::kSaved;
  return outcome;
}

DiscoveryOutcome OnSearchServer(SessionDelivery& delivery, const DiscoveryView& view) {
  return OnSearchServer(delivery, view, Settings(), DefaultSettingsStorage(), DefaultDiscoveryProbe());
}

}  // namespace tolm3
