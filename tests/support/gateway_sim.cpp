/*
 * Runs the Python gateway simulator as a child process and drives it through its HTTP control
 * port. Start spawns python3 with pipes on stdin and stdout, then waits for a single JSON line
 * that lists the bound ports. After that, every setter builds a JSON command and sends it through
 * Control as one HTTP/1.0 POST. Byte strings travel hex-encoded so that any bytes survive JSON.
 * Records fetches event lines of key=hex tokens and decodes them into SimRecord maps. Stop
 * terminates and reaps the child and zeroes the ports, so Control refuses to run until the next
 * Start.
 */
#include "support/gateway_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#ifndef TOLM3_GATEWAY_SIM
#error "TOLM3_GATEWAY_SIM must name tools/gateway-sim/gateway_sim.py"
#endif

extern char** environ;

namespace tolm3::test {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  // The value is clamped at 0 because a negative poll timeout would mean waiting forever; past the
  // deadline, poll only checks once.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads the integer after "\"name\":" in the one-line ports object.
std::optional<uint16_t> JsonPort(const std::string& line, const std::string& name) {
  auto at = line.find("\"" + name + "\":");
  if (at == std::string::npos) return std::nullopt;
  // The 3 skips the two quotes and the colon around the name. In {"login": 40123}, strtol skips
  // the space and reads 40123.
  long v = std::strtol(line.c_str() + at + name.size() + 3, nullptr, 10);
  // A port of 0 or one out of range counts as unreadable.
  if (v <= 0 || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

std::string JsonStr(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool WriteAll(int fd, const std::string& data, Clock::time_point deadline) {
  size_t done = 0;
  while (done < data.size()) {
    pollfd p{fd, POLLOUT, 0};
    // The socket is non-blocking, so each send waits for writability first; this also waits out a
    // connect still in progress.
    if (::poll(&p, 1, MsLeft(deadline)) <= 0) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

const std::string& SimRecord::Get(const std::string& key) const {
  static const std::string kEmpty;
  auto it = fields.find(key);
  return it == fields.end() ? kEmpty : it->second;
}

long long SimRecord::GetInt(const std::string& key, long long fallback) const {
  auto it = fields.find(key);
  if (it == fields.end() || it->second.empty()) return fallback;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(it->second.c_str(), &end, 10);
  // The whole field must parse: "12x" or an out-of-range value gives the fallback.
  return (errno || *end) ? fallback : v;
}

std::string HexEncode(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // Each byte gives two lowercase digits, so "A" gives "41".
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

std::optional<std::string> HexDecode(const std::string& hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Odd lengths and any non-hex digit are rejected; both letter cases are accepted.
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

GatewaySim::GatewaySim(GatewaySimOptions options) : options_(std::move(options)) {}

GatewaySim::~GatewaySim() { Stop(); }

bool GatewaySim::Start() {
  // A running sim is left alone, and its ports are kept.
  if (pid_ > 0) return true;
  int in_pipe[2], out_pipe[2];
  // Both pipes are close-on-exec, so only the copies placed on fds 0 and 1 reach the child.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return false;
  }

  // With --exit-on-stdin-eof, the sim also stops once stdin_fd_ closes, even if this process dies.
  // A control port of 0 lets the sim pick a free port.
  std::vector<std::string> args = {
      "python3", "-B", TOLM3_GATEWAY_SIM, "--exit-on-stdin-eof", "--host", options_.host,
      "--login-port", std::to_string(options_.login_port),
      "--heartbeat-port", std::to_string(options_.heartbeat_port),
      "--web-port", std::to_string(options_.web_port),
      "--http-port", std::to_string(options_.http_port), "--control-port", "0"};
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
  std::vector<char*> argv;
  // These pointers point into args, which outlives the spawn call.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The sim must not keep the test's own sockets (such as a bound notice port) open.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "python3", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    error_ = std::string("cannot start python3: ") + std::strerror(rc);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return false;
  }
  pid_ = pid;
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];

  // The sim prints one JSON line with its ports once every socket is bound.
  std::string line;
  auto deadline = Clock::now() + options_.start_timeout;
  // Reading continues until the first newline, and JsonPort then searches the whole buffer.
  while (line.find('\n') == std::string::npos) {
    pollfd p{stdout_fd_, POLLIN, 0};
    int pr = ::poll(&p, 1, MsLeft(deadline));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) {
      error_ = "gateway simulator did not report its ports in time";
      Stop();
      return false;
    }
    char buf[512];
    ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "gateway simulator exited before reporting its ports (see its stderr)";
      Stop();
      return false;
    }
    line.append(buf, static_cast<size_t>(n));
  }
  // All five ports must parse, or Start fails and stops the sim.
  auto login = JsonPort(line, "login"), hb = JsonPort(line, "heartbeat"),
       web = JsonPort(line, "web"), http = JsonPort(line, "http"),
       control = JsonPort(line, "control");
  if (!login || !hb || !web || !http || !control) {
    error_ = "unreadable ports line from gateway simulator: " + line;
    Stop();
    return false;
  }
  login_port_ = *login;
  heartbeat_port_ = *hb;
  web_port_ = *web;
  http_port_ = *http;
  control_port_ = *control;
  return true;
}

void GatewaySim::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // The sim stops within a few poll intervals; kill it if it does not.
    auto deadline = Clock::now() + std::chrono::seconds(3);
    bool reaped = false;
    while (Clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      // A waitpid error other than EINTR, such as the child already being reaped, also ends the
      // wait.
      if (r == pid_ || (r < 0 && errno != EINTR)) {
        reaped = true;
        break;
      }
      ::usleep(5000);
    }
    // After 3 s without exit, SIGKILL is sent and a blocking wait reaps the child.
    if (!reaped) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    // A second call finds pid_ and both descriptors at -1 and only zeroes the ports again.
    pid_ = -1;
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdin_fd_ = stdout_fd_ = -1;
  login_port_ = heartbeat_port_ = web_port_ = http_port_ = control_port_ = 0;
}

std::optional<std::string> GatewaySim::Control(const std::string& json) {
  // Before Start, or after Stop, the control port is 0.
  if (control_port_ == 0) {
    error_ = "gateway simulator not running";
    return std::nullopt;
  }
  auto deadline = Clock::now() + options_.control_timeout;
  // The socket is non-blocking, so a single deadline covers connect, send and receive.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return std::nullopt;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(control_port_);
  ::inet_pton(AF_INET, options_.host.c_str(), &addr.sin_addr);
  std::string reply;
  bool ok = false;
  // EINPROGRESS is normal for a non-blocking connect; WriteAll's poll waits for it to finish.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
      errno == EINPROGRESS) {
    // HTTP/1.0 makes the sim close the connection after replying, so EOF marks the end of the
    // reply.
    std::string req = "POST /control HTTP/1.0\r\nContent-Type: application/json\r\n"
                      "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
    if (WriteAll(fd, req, deadline)) {
      while (true) {
        pollfd p{fd, POLLIN, 0};
        int pr = ::poll(&p, 1, MsLeft(deadline));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) break;
        char buf[16384];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          // Only a clean EOF counts as a full answer. A timeout or a receive error leaves ok
          // false.
          ok = n == 0;
          break;
        }
        reply.append(buf, static_cast<size_t>(n));
      }
    }
  }
  ::close(fd);
  auto body_at = reply.find("\r\n\r\n");
  if (!ok || body_at == std::string::npos) {
    error_ = "no answer from the gateway simulator's control port";
    return std::nullopt;
  }
  std::string body = reply.substr(body_at + 4);
  // Only a reply that begins exactly with "HTTP/1.1 200 " counts as success; any other status puts
  // its body into error_.
  if (reply.compare(0, 13, "HTTP/1.1 200 ") != 0) {
    error_ = "control command refused: " + body;
    return std::nullopt;
  }
  return body;
}

bool GatewaySim::SetJson(const std::string& key_value) {
  return Command(R"({"cmd":"set",)" + key_value + "}");
}

bool GatewaySim::SetSkew(long long seconds) {
  // Setting the skew also sets clock to null, which unfreezes a frozen clock.
  return SetJson("\"clock\":null,\"skew\":" + std::to_string(seconds));
}
bool GatewaySim::FreezeClock(long long t) { return SetJson("\"clock\":" + std::to_string(t)); }
bool GatewaySim::UnfreezeClock() { return SetJson("\"clock\":null"); }

std::optional<long long> GatewaySim::GatewayTime() {
  auto body = Control(R"({"cmd":"clock"})");
  if (!body) return std::nullopt;
  auto at = body->find("\"gateway_time\":");
  if (at == std::string::npos) return std::nullopt;
  // 15 is the length of "gateway_time": including the quotes and the colon.
  return std::strtoll(body->c_str() + at + 15, nullptr, 10);
}

bool GatewaySim::SetProxy(int proxy) { return SetJson("\"proxy\":" + std::to_string(proxy)); }
bool GatewaySim::SetReplyIp(std::optional<uint32_t> ip) {
  return SetJson("\"reply_ip\":" + (ip ? std::to_string(*ip) : std::string("null")));
}
bool GatewaySim::SetNextUid(long long uid) { return SetJson("\"next_uid\":" + std::to_string(uid)); }
bool GatewaySim::SetMinVersion(int n) { return SetJson("\"min_version\":" + std::to_string(n)); }
bool GatewaySim::SetFilesDir(const std::string& dir) {
  // The path is sent hex-encoded, so bytes outside ASCII pass through JSON unchanged.
  return SetJson("\"files_dir_hex\":\"" + HexEncode(dir) + "\"");
}

bool GatewaySim::AddUser(const std::string& name, const std::string& password) {
  return Command(R"({"cmd":"add_user","name_hex":")" + HexEncode(name) +
                 R"(","password_hex":")" + HexEncode(password) + "\"}");
}

bool GatewaySim::AddSession(long long uid, const std::string& name) {
  return Command(R"({"cmd":"add_session","uid":)" + std::to_string(uid) + R"(,"name_hex":")" +
                 HexEncode(name) + "\"}");
}

bool GatewaySim::Push(const char* which, const std::string& body, int status,
                      const std::string& action) {
  // which becomes part of the command name, as in push_login.
  return Command(std::string(R"({"cmd":"push_)") + which + R"(","body_hex":")" + HexEncode(body) +
                 R"(","status":)" + std::to_string(status) + R"(,"action":)" + JsonStr(action) +
                 "}");
}
bool GatewaySim::PushLoginReply(const std::string& b, int s, const std::string& a) {
  return Push("login", b, s, a);
}
bool GatewaySim::PushLogoutReply(const std::string& b, int s, const std::string& a) {
  return Push("logout", b, s, a);
}
bool GatewaySim::PushWebReply(const std::string& b, int s, const std::string& a) {
  return Push("web", b, s, a);
}
bool GatewaySim::ClearScripts() { return Command(R"({"cmd":"clear_scripts"})"); }

bool GatewaySim::SendNotice(const std::string& data, uint16_t port, int count,
                            const std::string& dest_host, const std::string& source) {
  std::string json = R"({"cmd":"notice","data_hex":")" + HexEncode(data) + R"(","port":)" +
                     std::to_string(port) + R"(,"count":)" + std::to_string(count) +
                     R"(,"host":)" + JsonStr(dest_host);
  // The source key is added only when non-empty, which leaves the sim's default in place.
  if (!source.empty()) json += R"(,"source":)" + JsonStr(source);
  return Command(json + "}");
}

bool GatewaySim::SetDiscoveryPage(const std::string& body) {
  return Command(R"({"cmd":"set_discovery","body_hex":")" + HexEncode(body) + "\"}");
}
bool GatewaySim::SetDiscoveryAddress(const std::string& dotted) {
  return Command(R"({"cmd":"set_discovery","address":)" + JsonStr(dotted) + "}");
}

bool GatewaySim::ResetRecords() { return Command(R"({"cmd":"reset"})"); }

std::vector<SimRecord> GatewaySim::Records(const std::string& kind) {
  std::vector<SimRecord> out;
  auto body = Control(R"({"cmd":"records","format":"lines","kind":)" + JsonStr(kind) + "}");
  if (!body) return out;
  std::istringstream lines(*body);
  std::string line;
  // Each line is one record of space-separated key=hex tokens. "seq=3132" gives seq "12".
  while (std::getline(lines, line)) {
    SimRecord rec;
    std::istringstream tokens(line);
    std::string tok;
    while (tokens >> tok) {
      auto eq = tok.find('=');
      if (eq == std::string::npos) continue;
      // Tokens without '=' and values that fail to decode are skipped.
      if (auto value = HexDecode(tok.substr(eq + 1))) rec.fields[tok.substr(0, eq)] = *value;
    }
    // Lines that yield no fields add no record.
    if (!rec.fields.empty()) out.push_back(std::move(rec));
  }
  return out;
}

std::vector<SimRecord> GatewaySim::WaitForRecords(const std::string& kind, size_t count,
                                                  std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto recs = Records(kind);
    // At the deadline the last fetched list is returned even if it is short, so callers must check
    // its size.
    if (recs.size() >= count || Clock::now() >= deadline) return recs;
    ::usleep(10000);
  }
}

}  // namespace tolm3::test
