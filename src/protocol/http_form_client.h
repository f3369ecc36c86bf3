#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolm3 {

class HttpTransport;

inline constexpr std::size_t REPLY_BUFFER_SIZE = 10240;  // reply body plus its terminating zero

// Bounds on one exchange, so that a silent gateway cannot freeze the window for minutes.
struct HttpTimeouts {
  long connect_ms = 5000;
  long total_ms = 10000;
};

// One short-lived HTTP client per exchange and thread: posts or gets a URL-encoded form and
// returns the whole reply body as text (GBK bytes, cut at its first zero byte, at most
// REPLY_BUFFER_SIZE - 1 bytes). On a transport error the reply is "传送数据发生错误" and the
// result 0.
class CHttpFormClient {
 public:
  CHttpFormClient(std::string host, std::uint16_t port, HttpTimeouts timeouts = {});
  virtual ~CHttpFormClient();
  CHttpFormClient(const CHttpFormClient&) = delete;
  CHttpFormClient& operator=(const CHttpFormClient&) = delete;

  int Connect();
  int PostForm(std::string_view path, std::string_view form, std::string& reply);
  int GetForm(std::string_view path, std::string_view form, std::string& reply);
  void CloseConnection();

 private:
  int Exchange(std::string_view verb, std::string_view path, std::string_view form,
               std::string& reply);

  std::string host_;
  std::uint16_t port_;
  HttpTimeouts timeouts_;
  std::unique_ptr<HttpTransport> connection_;  // one library handle; none before Connect
};

}  // namespace tolm3
