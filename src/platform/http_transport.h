#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolm3 {

// One plain-HTTP request. The transport sends the verb, path, Host, User-Agent, the extra
// headers exactly as given and, when body is present, Content-Length and the body; it adds no
// Accept or Expect header of its own.
struct HttpRequest {
  std::string_view verb;  // "POST" or "GET"; a GET may carry a body as well
  std::string_view host;  // IPv4/IPv6 literal or host name, already checked by the caller
  std::uint16_t port = 80;
  std::string_view path;  // starts with '/'
  std::vector<std::string> headers;  // complete header lines without line end
  std::string_view body;
  std::size_t max_body = 0;  // the reply body is cut after this many bytes
  long connect_timeout_ms = 5000;
  long total_timeout_ms = 10000;
};

enum class HttpOutcome {
  kComplete,        // a reply arrived; its body (any HTTP status) is in the output
  kTransportError,  // refused, unreachable, timed out, read failed, ...
};

// One handle to the HTTP library, owned by one object on one thread. Keeps its connection to
// the server alive between requests until it is destroyed.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Replaces body with the reply body, at most request.max_body bytes, in arrival order.
  // A body longer than max_body ends the transfer early and still counts as complete.
  virtual HttpOutcome Perform(const HttpRequest& request, std::string& body) = 0;
};

// Nullptr when the library cannot give a handle. Never contacts a server. No proxy from the
// environment is used: the gateway is reached directly or not at all.
std::unique_ptr<HttpTransport> MakeHttpTransport(std::string_view user_agent);

}  // namespace tolm3
