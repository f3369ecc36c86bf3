#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/session.h"
#include "core/settings_record.h"

namespace tolm3::ui {

class CMainDlg;

// What the start-up runs; tests replace the parts that reach the system.
struct StartupParts {
  SettingsStorage storage;
  std::string default_server;                                      // the built-in server
  std::function<void(SessionDelivery&)> self_install;              // first run only
  std::function<int(SettingsRecord&)> inspect_adapter;
  std::function<int(std::string& text, std::int32_t& if_index)> lookup_hardware_address;
  std::function<void(SessionDelivery&)> check_conflicts;           // sharing drivers installed
};
StartupParts DefaultStartupParts();

// The start-up sequence, in two halves around the building of the main window (whose pages
// read the loaded record when they are made).
//
// Before: loads the settings, installs the client when no user name is saved (its message box
// has no owner yet), clears the network texts and the session id, inspects the adapter and
// looks up its permanent address. Returns the inspection's result.
int PrepareStartup(const StartupParts& parts);

// After: hooks the tray's self-service, puts the login page in front, fills in the built-in
// server when none is saved, reports a failed inspection (bringing the network page forward
// when there is no default route), asks for a server address when there is still none (the
// settings page on Yes) or else queues the automatic login, starts the notice listener and
// warns about installed sharing drivers. Boxes are owned by the window; the queued login runs
// once the event loop does.
void FinishStartup(CMainDlg& window, int inspection, const StartupParts& parts,
                   const std::function<void()>& start_listener);

}  // namespace tolm3::ui
