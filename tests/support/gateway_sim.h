#pragma once

// Starts tools/gateway-sim/gateway_sim.py on loopback for a test and talks to its control
// channel. Plain POSIX, no Qt, no libcurl.
//
//   tolm3::test::GatewaySim sim;
//   ASSERT_TRUE(sim.Start()) << sim.error();
//   sim.PushLoginReply("12345,1,0,0");
//   ... run the client against sim.host() / sim.login_port() ...
//   auto logins = sim.Records("login");
//   EXPECT_EQ(logins.at(0).Get("password"), "123456");   // decoded password bytes

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolm3::test {

// One recorded event. Every field is a byte string (numbers as their decimal text, booleans
// as "1"/"0"). Common fields: seq, t, kind ("login", "logout", "heartbeat", "web", "notice",
// "login_other"), peer, peer_port. See tools/gateway-sim/README.md for the fields per kind.
struct SimRecord {
  std::map<std::string, std::string> fields;

  const std::string& kind() const { return Get("kind"); }
  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  // The field's bytes; empty when absent.
  const std::string& Get(const std::string& key) const;
  // The field read as a signed decimal; fallback when absent or not a number.
  long long GetInt(const std::string& key, long long fallback = -1) const;
};

struct GatewaySimOptions {
  std::string host = "127.0.0.1";  // any 127.0.0.0/8 address
  // 0 = ephemeral. Set the real ports (3333, 3335, 8800, 80) only in serial tests.
  uint16_t login_port = 0;
  uint16_t heartbeat_port = 0;
  uint16_t web_port = 0;
  uint16_t http_port = 0;
  std::vector<std::string> extra_args;  // e.g. {"--clock", "600", "--files-dir", dir}
  std::chrono::milliseconds start_timeout{10000};
  std::chrono::milliseconds control_timeout{5000};
};

class GatewaySim final {
 public:
  explicit GatewaySim(GatewaySimOptions options = {});
  ~GatewaySim();  // stops and reaps the simulator
  GatewaySim(const GatewaySim&) = delete;
  GatewaySim& operator=(const GatewaySim&) = delete;

  // Spawns the simulator and waits for its ports. False with error() on failure.
  bool Start();
  void Stop();
  const std::string& error() const { return error_; }

  const std::string& host() const { return options_.host; }
  uint16_t login_port() const { return login_port_; }
  uint16_t heartbeat_port() const { return heartbeat_port_; }
  uint16_t web_port() const { return web_port_; }
  uint16_t http_port() const { return http_port_; }
  uint16_t control_port() const { return control_port_; }

  // Raw control request: a JSON object, e.g. R"({"cmd":"set","skew":-100})". Returns the
  // response body, or nullopt on a transport error or a non-200 status (see error()).
  std::optional<std::string> Control(const std::string& json);
  bool Command(const std::string& json) { return Control(json).has_value(); }

  // Gateway clock: real time + skew, or frozen at an absolute time.
  bool SetSkew(long long seconds);
  bool FreezeClock(long long gateway_time);
  bool UnfreezeClock();
  std::optional<long long> GatewayTime();

  bool SetProxy(int proxy);
  // High half of the success reply's 2nd number; nullopt = echo the form's ip.
  bool SetReplyIp(std::optional<uint32_t> ip);
  bool SetNextUid(long long uid);
  bool SetMinVersion(int n);
  bool SetFilesDir(const std::string& dir);
  bool AddUser(const std::string& name, const std::string& password);  // raw bytes (GBK ok)
  bool AddSession(long long uid, const std::string& name = "student");

  // Scripted answers, each used by exactly one coming request, in order.
  // action: "reply" (status + body), "hang" (never answer), "close" (close without answer).
  bool PushLoginReply(const std::string& body, int status = 200, const std::string& action = "reply");
  bool PushLogoutReply(const std::string& body, int status = 200, const std::string& action = "reply");
  bool PushWebReply(const std::string& body, int status = 200, const std::string& action = "reply");
  bool ClearScripts();

  // UDP datagram(s) to host:port from a socket bound to `source` (default: the sim's host).
  bool SendNotice(const std::string& data, uint16_t port, int count = 1,
                  const std::string& dest_host = "127.0.0.1", const std::string& source = "");

  bool SetDiscoveryPage(const std::string& body);
  bool SetDiscoveryAddress(const std::string& dotted);

  bool ResetRecords();
  std::vector<SimRecord> Records(const std::string& kind = "");
  // Polls (every 10 ms) until at least `count` records of `kind` exist or the timeout passes.
  std::vector<SimRecord> WaitForRecords(const std::string& kind, size_t count,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  bool Push(const char* which, const std::string& body, int status, const std::string& action);
  bool SetJson(const std::string& key_value);

  GatewaySimOptions options_;
  std::string error_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;   // our end of the sim's stdin; closing it stops the sim
  int stdout_fd_ = -1;
  uint16_t login_port_ = 0, heartbeat_port_ = 0, web_port_ = 0, http_port_ = 0,
           control_port_ = 0;
};

std::string HexEncode(const std::string& bytes);
std::optional<std::string> HexDecode(const std::string& hex);

}  // namespace tolm3::test
