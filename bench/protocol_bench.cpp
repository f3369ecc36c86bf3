// Costs of the protocol's pure functions on the inputs a login meets.
#include <benchmark/benchmark.h>

#include <string>

#include "core/settings_record.h"
#include "platform/text_codec.h"
#include "protocol/credential_encoding.h"
#include "protocol/dotted_ipv4.h"
#include "protocol/reply_codes.h"

namespace {

// The reply is captured by value, so the string is built once before timing and each iteration
// times only the translation of that one text.
void BM_TranslateReply(benchmark::State& state, std::string reply) {
  for (auto _ : state) benchmark::DoNotOptimize(tolm3::TranslateReply(reply));
}
BENCHMARK_CAPTURE(BM_TranslateReply, first_row, std::string("user_tab_error"));
BENCHMARK_CAPTURE(BM_TranslateReply, last_row, std::string("time_policy_error"));
BENCHMARK_CAPTURE(BM_TranslateReply, password_refusal, std::string("password_error@1700000000"));
BENCHMARK_CAPTURE(BM_TranslateReply, unknown, std::string("12345,1,0,0"));

void BM_ParseDottedIPv4(benchmark::State& state, std::string text) {
  for (auto _ : state) benchmark::DoNotOptimize(tolm3::ParseDottedIPv4(text));
}
BENCHMARK_CAPTURE(BM_ParseDottedIPv4, address, std::string("192.168.100.254"));
// A bare decimal number with no dots, so the parser's handling of that form is timed beside the
// dotted address above.
BENCHMARK_CAPTURE(BM_ParseDottedIPv4, plain_number, std::string("4294967295"));

void BM_EncodeLoginField63(benchmark::State& state) {
  std::string password;
  // The bytes cycle through printable ASCII: (i * 7) % 94 stays in 0..93, so each byte lies in
  // 0x21..0x7e; for example i = 14 gives 98 % 94 = 4, which is '%'.
  for (int i = 0; i < 63; ++i) password += static_cast<char>(0x21 + (i * 7) % 94);
  std::int64_t t = 1700000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tolm3::EncodeLoginField(password, t, 17));
    // The time argument advances every iteration, so no two calls encode with the same value.
    ++t;
  }
  // Throughput counts the 63 password bytes of each call.
  state.SetBytesProcessed(state.iterations() * 63);
}
BENCHMARK(BM_EncodeLoginField63);

void BM_DecodeSettings(benchmark::State& state) {
  tolm3::SettingsImage image{};
  tolm3::SetText(image.username, "student");
  tolm3::SetText(image.server, "10.0.0.1");
  image.clock_offset = -42;
  image.uid = 123456789;
  // Encoding runs once outside the loop; only the decoding of the full 984-byte image is timed.
  const tolm3::SettingsBytes bytes = tolm3::EncodeSettings(image);
  for (auto _ : state) benchmark::DoNotOptimize(tolm3::DecodeSettings(bytes.data(), bytes.size()));
}
BENCHMARK(BM_DecodeSettings);

}  // namespace

BENCHMARK_MAIN();
