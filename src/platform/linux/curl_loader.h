#pragma once

#include <curl/curl.h>

#include <mutex>

namespace tolm3 {

// The few libcurl entry points the client uses. libcurl and the ~20 libraries it pulls in are
// loaded on the first HTTP exchange, not at start-up: most runs never reach one before the window
// is up, and many never at all.
struct CurlApi {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// One shared library file, opened and globally set up at most once. Never closed: handles and
// the library's global state live until exit.
class CurlLibrary final {
 public:
  explicit CurlLibrary(const char* file) : file_(file) {}
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  // Loads on the first call from any thread; nullptr when the file, one of the entry points or
  // the global set-up is missing. Later calls give the same answer without retrying.
  const CurlApi* Get();

 private:
  const char* file_;
  std::once_flag once_;
  CurlApi api_;
  bool usable_ = false;
};

// The process-wide libcurl ("libcurl.so.4"), or nullptr when it cannot be used.
const CurlApi* Curl();

// Test hook: Curl() answers from `library` until called again with nullptr. Install it before
// any exchange starts; `library` must outlive its use.
void SetCurlLibraryForTesting(CurlLibrary* library);

}  // namespace tolm3
