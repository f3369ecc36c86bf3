// A flood of notices from the server's own address: the listener must keep up without its
// memory growing. Reports datagrams handled, sends made, and the growth of the process's
// resident and peak memory across the flood.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/session.h"
#include "core/settings_record.h"
#include "keepalive/notice_listener.h"

namespace {

constexpr int kDatagrams = 100000;

class CountingDelivery final : public tolm3::SessionDelivery {
 public:
  void Post(tolm3::Target, int, std::string) override {}
  void Send(tolm3::Target, int, std::string_view text) override {
    sends.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(text.size(), std::memory_order_relaxed);
  }
  tolm3::MsgAnswer MessageBox(std::string_view, std::string_view, tolm3::MsgIcon,
                              tolm3::MsgButtons) override {
    return tolm3::MsgAnswer::kOk;
  }
  std::atomic<std::uint64_t> sends{0};
  std::atomic<std::uint64_t> bytes{0};
};

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// paced: the sender waits while more than 64 datagrams are in flight, so none is lost;
// otherwise it sends as fast as it can and the kernel drops what the socket cannot hold.
void Flood(benchmark::State& state, bool paced) {
  tolm3::SettingsRecord record;
  record.Set(&tolm3::SettingsImage::server, "127.0.0.1");
  auto delivery = std::make_shared<CountingDelivery>();
  tolm3::NoticeListener listener(delivery, record, 0);
  listener.Start();

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(listener.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string messages[] = {"0&timeout_error", "1&line`break`text", "7&" + std::string(2046, '`'),
                                  "garbage without number"};

  const long resident_before = ResidentKb();
  const long peak_before = PeakKb();
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDatagrams; ++i) {
      if (paced) {
        while (sent - listener.handled() > 64) std::this_thread::yield();
      }
      const std::string& m = messages[i % 4];
      if (sendto(fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0) ++sent;
    }
    // Let the listener drain what the socket still holds.
    std::uint64_t last = ~0ull;
    while (listener.handled() != last) {
      last = listener.handled();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  close(fd);
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["handled"] = static_cast<double>(listener.handled());
  state.counters["sends_to_windows"] = static_cast<double>(delivery->sends.load());
  state.counters["rss_growth_kb"] = static_cast<double>(ResidentKb() - resident_before);
  state.counters["peak_growth_kb"] = static_cast<double>(PeakKb() - peak_before);
  state.counters["rss_kb"] = static_cast<double>(ResidentKb());
  listener.Stop();
}

void BM_NoticeFloodPaced(benchmark::State& state) { Flood(state, true); }
void BM_NoticeFloodUnpaced(benchmark::State& state) { Flood(state, false); }

BENCHMARK(BM_NoticeFloodPaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoticeFloodUnpaced)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
