#include "platform/linux/curl_loader.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

namespace tolm3 {
namespace {

std::atomic<CurlLibrary*> g_test_library{nullptr};

template <typename Fn>
bool Bind(void* library, const char* name, Fn& out) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) return false;
  static_assert(sizeof out == sizeof symbol);
  std::memcpy(&out, &symbol, sizeof out);  // POSIX: a function address fits a data pointer
  return true;
}

}  // namespace

const CurlApi* CurlLibrary::Get() {
  std::call_once(once_, [this] {
    // RTLD_LOCAL keeps the library's many dependencies out of the global symbol scope.
    void* library = ::dlopen(file_, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    CurlApi api;
    const bool bound = Bind(library, "curl_global_init", api.global_init) &&
                       Bind(library, "curl_easy_init", api.easy_init) &&
                       Bind(library, "curl_easy_cleanup", api.easy_cleanup) &&
                       Bind(library, "curl_easy_reset", api.easy_reset) &&
                       Bind(library, "curl_easy_setopt", api.easy_setopt) &&
                       Bind(library, "curl_easy_perform", api.easy_perform) &&
                       Bind(library, "curl_slist_append", api.slist_append) &&
                       Bind(library, "curl_slist_free_all", api.slist_free_all);
    // No dlclose, even on failure: unloading libcurl with live global state (or under LSan,
    // which then loses the symbols of its allocations) gains nothing in a short-lived client.
    if (!bound) return;
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
    api_ = api;
    usable_ = true;
  });
  return usable_ ? &api_ : nullptr;
}

const CurlApi* Curl() {
  if (CurlLibrary* library = g_test_library.load(std::memory_order_acquire)) return library->Get();
  static CurlLibrary system_library("libcurl.so.4");
  return system_library.Get();
}

void SetCurlLibraryForTesting(CurlLibrary* library) {
  g_test_library.store(library, std::memory_order_release);
}

}  // namespace tolm3
