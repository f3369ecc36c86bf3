#include "guard/sharing_shutdown.h"

#include <atomic>
#include <thread>

namespace tolm3 {
namespace {

// A plain static flag: trivially destructible, so a worker still running at exit is harmless.
std::atomic<bool> g_running{false};

}  // namespace

bool StartSharingShutdown(const SharingShutdownOptions& options) {
  if (g_running.exchange(true)) return false;
  try {
    std::thread([options] {
      StopConnectionSharing(options);
      g_running.store(false);
    }).detach();
  } catch (...) {
    g_running.store(false);
    return false;
  }
  return true;
}

bool SharingShutdownRunning() { return g_running.load(); }

}  // namespace tolm3
