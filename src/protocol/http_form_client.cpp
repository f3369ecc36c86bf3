/*
 * Sends one URL-encoded form over an HTTP transport and returns the reply body as text. Connect
 * creates the transport once, and only for a plain host and a nonzero port. PostForm and GetForm
 * both go through Exchange, which builds the request from the stored host, port and timeouts.
 * CloseConnection drops the transport; after that, every Exchange fails with the transport error
 * text until Connect runs again.
 */
#include "protocol/http_form_client.h"

#include <algorithm>
#include <utility>

#include "platform/http_transport.h"
#include "platform/text_codec.h"

namespace tolm3 {
namespace {

constexpr std::string_view kUserAgent = "my session";
constexpr std::string_view kFormHeader = "Content-Type:application/x-www-form-urlencoded";

// A host name or an IP literal and nothing else: a saved server text such as "h/x?" or
// "user@h" must not turn into another path, port or host.
bool IsPlainHost(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
           u == '.' || u == '-' || u == '_' || u == ':' || u == '[' || u == ']';
  });
}

}  // namespace

CHttpFormClient::CHttpFormClient(std::string host, std::uint16_t port, HttpTimeouts timeouts)
    : host_(std::move(host)), port_(port), timeouts_(timeouts) {}

CHttpFormClient::~CHttpFormClient() = default;

int CHttpFormClient::Connect() {
  // A rejected host or port 0 creates no transport, so a later exchange reports the transport
  // error instead of sending anything.
  if (!IsPlainHost(host_) || port_ == 0) return 0;
  // A second Connect keeps the transport it already has.
  if (!connection_) connection_ = MakeHttpTransport(kUserAgent);
  return connection_ ? 1 : 0;
}

int CHttpFormClient::PostForm(std::string_view path, std::string_view form, std::string& reply) {
  return Exchange("POST", path, form, reply);
}

int CHttpFormClient::GetForm(std::string_view path, std::string_view form, std::string& reply) {
  return Exchange("GET", path, form, reply);
}

void CHttpFormClient::CloseConnection() { connection_.reset(); }

int CHttpFormClient::Exchange(std::string_view verb, std::string_view path, std::string_view form,
                              std::string& reply) {
  if (!connection_) {
    reply = Gbk("传送数据发生错误");
    return 0;
  }
  HttpRequest request;
  request.verb = verb;
  request.host = host_;
  request.port = port_;
  request.path = path;
  request.headers.emplace_back(kFormHeader);
  // GET also carries the form in the body, not in the path.
  request.body = form;
  // This is 10239 bytes, leaving room for the terminating zero that REPLY_BUFFER_SIZE counts.
  request.max_body = REPLY_BUFFER_SIZE - 1;
  request.connect_timeout_ms = timeouts_.connect_ms;
  request.total_timeout_ms = timeouts_.total_ms;

  std::string body;
  if (connection_->Perform(request, body) != HttpOutcome::kComplete) {
    reply = Gbk("传送数据发生错误");
    return 0;
  }
  // The reply is a text: it ends at its first zero byte.
  body.resize(std::min(body.size(), body.find('\0')));
  reply = std::move(body);
  return 1;
}

}  // namespace tolm3
