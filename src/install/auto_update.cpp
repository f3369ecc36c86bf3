#include "install/auto_update.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/endpoints.h"
#include "install/url_fetch.h"
#include "platform/paths.h"
#include "platform/process_launch.h"
#include "platform/signature.h"
#include "tolm3/build_settings.h"

namespace tolm3 {
namespace {

// A file name as one URL path segment: unreserved bytes stay, every other byte is %XX.
std::string PathSegment(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// A host name or IP literal and nothing else: a saved server text such as "h/x?" or "user@h"
// must not send the downloads to another path or host.
bool IsPlainHost(const std::string& host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool WriteHandOver(const std::string& path, const std::string& program_path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(program_path.data(), 1, program_path.size(), f) ==
                       program_path.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

UpdateContext ClientUpdateContext(const SettingsRecord& settings,
                                  std::function<void()> close_client) {
  UpdateContext context;
  context.server = settings.Get(&SettingsImage::server);
  context.program_path = CurrentProgramPath();
  context.download_dir = UserCacheDir();
  context.public_key_hex = kUpdatePublicKeyHex;
  context.close_client = std::move(close_client);
  return context;
}

UpdateOutcome StartUpdate(const UpdateContext& context) {
  const std::string& dir = context.download_dir;
  if (dir.empty() || context.program_path.empty() ||
      !WriteHandOver(dir + "/" + kUpdateHandOverName, context.program_path)) {
    return UpdateOutcome::kNoHandOver;
  }

  const std::string program_name =
      context.program_path.substr(context.program_path.find_last_of('/') + 1);
  if (program_name.empty() || !IsPlainHost(context.server)) return UpdateOutcome::kDownloadFailed;

  const std::uint16_t port = context.http_port ? context.http_port : ActiveEndpoints().http;
  const std::string base = "http://" + context.server +
                           (port == 80 ? std::string() : ":" + std::to_string(port)) + "/files/";

  // Installer first, then the new program file; each followed by its signature.
  const std::string files[] = {kUpdateInstallerName, program_name};
  for (const std::string& name : files) {
    const std::string url = base + PathSegment(name);
    const std::string path = dir + "/" + name;
    if (FetchUrlToFile(url, path) != FETCH_OK ||
        FetchUrlToFile(url + kSignatureSuffix, path + kSignatureSuffix) != FETCH_OK) {
      return UpdateOutcome::kDownloadFailed;
    }
  }
  for (const std::string& name : files) {
    const std::string path = dir + "/" + name;
    if (!VerifyDetachedSignature(path, path + kSignatureSuffix, context.public_key_hex)) {
      return UpdateOutcome::kNotTrusted;
    }
  }

  // Only a verified installer ever becomes executable.
  const std::string installer = dir + "/" + kUpdateInstallerName;
  std::error_code ec;
  std::filesystem::permissions(installer, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  const bool started = !ec && LaunchDetached(installer);
  // The installer replaces the program file, so the client goes either way.
  if (context.close_client) context.close_client();
  return started ? UpdateOutcome::kStarted : UpdateOutcome::kLaunchFailed;
}

}  // namespace tolm3
