#include "platform/http_transport.h"
#include "platform/linux/curl_loader.h"

namespace tolm3 {
namespace {

struct Sink {
  std::string* out;
  std::size_t max;
  bool capped = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  const std::size_t room = sink->max - sink->out->size();
  if (n <= room) {
    sink->out->append(data, n);
    return n;
  }
  // Keep what fits and end the transfer: a reply is never read beyond its buffer.
  sink->out->append(data, room);
  sink->capped = true;
  return 0;
}

std::string UrlOf(const HttpRequest& request) {
  std::string url = "http://";
  const bool v6_literal =
      request.host.find(':') != std::string_view::npos && request.host.front() != '[';
  if (v6_literal) url += '[';
  url += request.host;
  if (v6_literal) url += ']';
  url += ':';
  url += std::to_string(request.port);
  url += request.path;
  return url;
}

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(std::string_view user_agent) : user_agent_(user_agent) {}
  ~CurlTransport() override {
    if (handle_ != nullptr) curl_->easy_cleanup(handle_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  HttpOutcome Perform(const HttpRequest& request, std::string& body) override {
    body.clear();
    if (request.host.empty()) return HttpOutcome::kTransportError;
    // The library is loaded by the first exchange; without it every exchange fails like a
    // network fault would.
    if (handle_ == nullptr) {
      curl_ = Curl();
      if (curl_ == nullptr) return HttpOutcome::kTransportError;
      handle_ = curl_->easy_init();
      if (handle_ == nullptr) return HttpOutcome::kTransportError;
    }
    const CurlApi& c = *curl_;
    // Reset clears the previous request's options but keeps the live connection.
    c.easy_reset(handle_);
    const std::string url = UrlOf(request);
    Sink sink{&body, request.max_body};

    curl_slist* headers = nullptr;
    for (const std::string& line : request.headers) headers = c.slist_append(headers, line.c_str());
    // The library's own Accept and Expect headers would not be ours; an empty value removes them.
    headers = c.slist_append(headers, "Accept:");
    headers = c.slist_append(headers, "Expect:");

    c.easy_setopt(handle_, CURLOPT_URL, url.c_str());
    c.easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http");
    c.easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
    // WORKAROUND: http_proxy/all_proxy in the environment would send gateway and loopback
    // traffic to a proxy that cannot reach the gateway of an unauthenticated PC.
    c.easy_setopt(handle_, CURLOPT_NOPROXY, "*");
    c.easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    c.easy_setopt(handle_, CURLOPT_USERAGENT, user_agent_.c_str());
    c.easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    c.easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    c.easy_setopt(handle_, CURLOPT_TIMEOUT_MS, request.total_timeout_ms);
    c.easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &OnBody);
    c.easy_setopt(handle_, CURLOPT_WRITEDATA, &sink);

    const std::string verb(request.verb);
    if (verb == "GET" && request.body.empty()) {
      c.easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    } else {
      // Never a null pointer here: with POST and no data the library would read stdin.
      const char* data = request.body.empty() ? "" : request.body.data();
      c.easy_setopt(handle_, CURLOPT_POST, 1L);
      c.easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE,
                    static_cast<curl_off_t>(request.body.size()));
      c.easy_setopt(handle_, CURLOPT_POSTFIELDS, data);
      // A GET with a form keeps its verb and still sends the form as its body.
      if (verb != "POST") c.easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, verb.c_str());
    }
    const CURLcode rc = c.easy_perform(handle_);
    c.slist_free_all(headers);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && sink.capped)) return HttpOutcome::kComplete;
    return HttpOutcome::kTransportError;
  }

 private:
  const CurlApi* curl_ = nullptr;
  CURL* handle_ = nullptr;  // made by the first exchange
  std::string user_agent_;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport(std::string_view user_agent) {
  // Nothing is loaded here: a transport that is made but never used costs no library.
  return std::make_unique<CurlTransport>(user_agent);
}

}  // namespace tolm3
