#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/settings_record.h"

namespace tolm3 {

// Everything one update run needs; the defaults come from ClientUpdateContext.
struct UpdateContext {
  std::string server;            // host whose web server holds /files/
  std::uint16_t http_port = 0;   // 0: the active web port (80 in the field)
  std::string program_path;      // the running program file, written to "update.txt"
  std::string download_dir;      // per-user directory for the hand-over file and downloads
  std::string public_key_hex;    // Ed25519 key of the trusted publisher
  std::function<void()> close_client;  // asks the client to close; must not block
};

enum class UpdateOutcome {
  kStarted,          // installer verified and started, client asked to close
  kNoHandOver,       // "update.txt" could not be written; nothing downloaded
  kDownloadFailed,   // a file or its signature did not arrive whole
  kNotTrusted,       // a file does not carry a valid signature of the trusted publisher
  kLaunchFailed,     // verified, but the installer did not start; client asked to close
};

inline constexpr const char* kUpdateInstallerName = "tolm3_update.exe";
inline constexpr const char* kUpdateHandOverName = "update.txt";
inline constexpr const char* kSignatureSuffix = ".sig";

// The running client's context: the record's server, this program, the per-user cache
// directory and the built-in publisher key.
UpdateContext ClientUpdateContext(const SettingsRecord& settings,
                                  std::function<void()> close_client);

// Leaves "update.txt" with the program's path, downloads the installer and the new program
// file (each with its "<file>.sig") into the download directory, and starts the installer only
// when both carry a valid signature of the trusted publisher; then asks the client to close.
// Shows nothing. Runs on the calling thread (the login worker).
UpdateOutcome StartUpdate(const UpdateContext& context);

}  // namespace tolm3
