#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/curl_loader.h"
#include "platform/url_fetch.h"
#include "tolm3/build_settings.h"

namespace tolm3 {
namespace {

// The user's proxy settings stay in force, but loopback never goes through a proxy.
std::string NoProxyList() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      list = value;
      break;
    }
  }
  if (!list.empty()) list += ',';
  return list + "localhost,127.0.0.0/8,::1";
}

struct Transfer {
  UrlBodySink* sink = nullptr;
  bool answered = false;  // a response line has arrived
  bool begun = false;
  bool sink_failed = false;

  bool EnsureBegun() {
    if (begun) return true;
    begun = true;
    if (!sink->Begin()) sink_failed = true;
    return !sink_failed;
  }
};

size_t OnHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->answered = true;
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!t->EnsureBegun()) return 0;
  if (bytes > 0 && !t->sink->Write(data, bytes)) {
    t->sink_failed = true;
    return 0;
  }
  return bytes;
}

struct EasyDeleter {
  const CurlApi* curl;
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};
struct SlistDeleter {
  const CurlApi* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};

}  // namespace

UrlFetchStatus FetchUrl(const std::string& url, UrlBodySink& sink) {
  // Loaded by the first download; without the library nothing can be set up.
  const CurlApi* curl = Curl();
  if (curl == nullptr) return UrlFetchStatus::kNoSession;
  const CurlApi& c = *curl;
  std::unique_ptr<CURL, EasyDeleter> easy(c.easy_init(), EasyDeleter{curl});
  if (!easy) return UrlFetchStatus::kNoSession;

  // Always a fresh copy from the server, never one from a cache on the way.
  curl_slist* raw_headers = nullptr;
  for (const char* h : {"Accept:   */*", "Pragma: no-cache", "Cache-Control: no-cache"}) {
    curl_slist* next = c.slist_append(raw_headers, h);
    if (!next) {
      c.slist_free_all(raw_headers);
      return UrlFetchStatus::kNoSession;
    }
    raw_headers = next;
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw_headers, SlistDeleter{curl});

  Transfer transfer;
  transfer.sink = &sink;
  const std::string no_proxy = NoProxyList();
  const std::string agent = "tolm3/" + std::to_string(kClientVersion);
  CURL* h = easy.get();
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  c.easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  c.easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  c.easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  c.easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kUrlFetchChunk));
  // A dead or stalled server must not hold the worker for ever.
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L);
  c.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  c.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  c.easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  c.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode rc = c.easy_perform(h);
  if (transfer.sink_failed) return UrlFetchStatus::kSinkFailed;
  if (rc == CURLE_OK) {
    return transfer.EnsureBegun() ? UrlFetchStatus::kDone : UrlFetchStatus::kSinkFailed;
  }
  if (!transfer.answered) return UrlFetchStatus::kOpenFailed;
  // The server answered, so the destination exists and keeps what arrived.
  return transfer.EnsureBegun() ? UrlFetchStatus::kReadFailed : UrlFetchStatus::kSinkFailed;
}

}  // namespace tolm3
