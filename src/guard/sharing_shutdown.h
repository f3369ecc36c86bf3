#pragma once

#include "platform/sharing.h"

namespace tolm3 {

// Starts one sharing-shutdown worker (a detached thread that touches only its own copy of the
// options). While a run is still going, a new start does nothing, so slow runs cannot pile up
// threads tick after tick; every call of a run is bounded by options.call_timeout.
// Returns true when a worker was started.
bool StartSharingShutdown(const SharingShutdownOptions& options = {});

// True while a worker started above has not finished.
bool SharingShutdownRunning();

}  // namespace tolm3
