/*
 * Pins down the three steps that turn a password into a login form field: the key-indexed nibble
 * scramble, the form URL encoding, and the key made from the gateway minute. The expected bytes
 * come from worked cases and from limits such as wraparound, zero bytes and empty input.
 * EncodeLoginField is then checked to be exactly the composition of the three steps. Last, a
 * gateway simulator is frozen at the matching clock and receives a real login POST, and it must
 * decode the same password, hardware address and key.
 */
#include "protocol/credential_encoding.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "support/gateway_sim.h"
#include "platform/text_codec.h"
#include "protocol/http_form_client.h"
#include "tolm3/build_settings.h"

namespace tolm3 {
namespace {

// Expected bytes in terms of the build's bases, so a campus build with its own bases passes.
char Hi(int nibble) { return static_cast<char>(kScrambleHighBase + nibble); }
char Lo(int nibble) { return static_cast<char>(kScrambleLowBase + nibble); }

// One scramble vector: name becomes the test name, and expected is written with Hi and Lo so it
// holds for any build's bases.
struct ScrambleCase {
  const char* name;
  std::string text;
  std::string key;
  std::string expected;
};

// The cases show the rule the scrambler keeps. Text position i uses key index keylen - 1 - (i mod
// keylen), and x is the text byte XOR that key byte. An even index emits Hi(x >> 4) then Lo(x &
// 0xF), and an odd index emits them the other way round. An empty key or text gives nothing, and a
// zero byte ends the text.
std::vector<ScrambleCase> ScrambleCases() {
  return {
      // x = 'a' ^ 'A' = 0x20; a one-byte key is index 0, even: high first.
      {"OneByteKeyHighFirst", "aa", "A", {Hi(2), Lo(0), Hi(2), Lo(0)}},
      // Key "12" over "abc" uses indices 1, 0, 1 ('2', '1', '2'): x = 0x53, 0x53, 0x51.
      {"KeyIndexParityNotTextPosition", "abc", "12",
       {Lo(3), Hi(5), Hi(5), Lo(3), Lo(1), Hi(5)}},
      // Byte equal to its key byte: x = 0, the bases themselves, low first at odd index 1.
      {"ByteEqualToKeyByte", "2", "12", {Lo(0), Hi(0)}},
      // 0x2B: high nibble 2, low nibble 11.
      {"NibblesOf0x2B", std::string(1, static_cast<char>(0x2B ^ 'k')), "k", {Hi(2), Lo(11)}},
      // A GBK byte: 0xB0 ^ 'A' = 0xF1.
      {"HighByte", "\xB0", "A", {Hi(15), Lo(1)}},
      // Key of three walks 2, 1, 0, 2: 'a' ^ '3' = 0x52, ^ '2' = 0x53, ^ '1' = 0x50, ^ '3'.
      {"KeyWrapsToItsLastByte", "aaaa", "123",
       {Hi(5), Lo(2), Lo(3), Hi(5), Hi(5), Lo(0), Hi(5), Lo(2)}},
      {"EmptyText", "", "123", ""},
      {"EmptyKeyGivesNothing", "abc", "", ""},
      {"TextEndsAtZeroByte", std::string("a\0b", 3), "A", {Hi(2), Lo(0)}},
  };
}

class Scramble : public ::testing::TestWithParam<ScrambleCase> {};

// Each case is two output bytes per text byte, so expected is always twice as long as the text
// taken up to any zero byte.
TEST_P(Scramble, PairsByKeyIndexParity) {
  EXPECT_EQ(ScrambleText(GetParam().text, GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, Scramble, ::testing::ValuesIn(ScrambleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One form-encoding vector: a blank becomes '+', the unreserved letters, digits and ". - _" stay
// as they are, and every other byte becomes '%' plus two lowercase hex digits.
struct UrlCase {
  const char* name;
  std::string src;
  std::string expected;
};

// "EndsAtZeroByte" shows that encoding stops at the first zero byte, so "a\0b" yields only "a".
const UrlCase kUrlCases[] = {
    {"BlankAndColon", "a :", "a+%3a"},
    {"HighByteLowerCaseHex", "\xB0", "%b0"},
    {"UnreservedStay", "AZaz09.-_", "AZaz09.-_"},
    {"FormSyntaxEscaped", "&=+%", "%26%3d%2b%25"},
    {"ScramblerOutputBytes", "?@[`~", "%3f%40%5b%60%7e"},
    {"ControlAndTopByte", "\x01\x7f\xff", "%01%7f%ff"},
    {"Empty", "", ""},
    {"EndsAtZeroByte", std::string("a\0b", 3), "a"},
};

class UrlEncode : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlEncode, EncodesForAForm) {
  EXPECT_EQ(FormUrlEncode(GetParam().src), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Bytes, UrlEncode, ::testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
  const char* name;
  std::int64_t login_time;
  std::int32_t clock_offset;
  std::string expected;
};

// The key is the decimal form of (uint32)(login_time - clock_offset) / 60. For example,
// (1700000000 - 100) / 60 = 28333331.67 gives "28333331". 100 - 1000 wraps to 2^32 - 900, and 2^32
// + 120 wraps to 120, which gives "2".
const KeyCase kKeyCases[] = {
    {"WholeMinutes", 1700000000, 0, "28333333"},
    {"OffsetSubtracted", 1700000000, 100, "28333331"},
    {"NegativeOffsetAdds", 0, -120, "2"},
    {"FirstMinute", 59, 0, "0"},
    {"MinuteBoundary", 60, 0, "1"},
    {"OffsetLargerThanTimeWraps", 100, 1000, "71582773"},  // (2^32 - 900) / 60
    {"TimeBeyond32BitsWraps", (std::int64_t{1} << 32) + 120, 0, "2"},
    {"Largest", 0xFFFFFFFF, 0, "71582788"},
};

class Key : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Key, DigitsOfTheGatewayMinute) {
  EXPECT_EQ(LoginKey(GetParam().login_time, GetParam().clock_offset), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Times, Key, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// t sits 40 s into its minute, so t + 19 is still the same minute and t + 60 is the next one. t +
// 100 with offset 100 lands back on t.
TEST(EncodeLoginField, KeyChangesWithTheGatewayMinuteOnly) {
  const std::string pw = "123456";
  const std::int64_t t = 1700000040;  // 40 s into a minute
  EXPECT_EQ(EncodeLoginField(pw, t, 0), EncodeLoginField(pw, t + 19, 0));
  EXPECT_NE(EncodeLoginField(pw, t, 0), EncodeLoginField(pw, t + 60, 0));
  // A corrected offset shifts the key by whole minutes.
  EXPECT_EQ(EncodeLoginField(pw, t + 100, 100), EncodeLoginField(pw, t, 0));
  EXPECT_EQ(EncodeLoginField(pw, t, 0), FormUrlEncode(ScrambleText(pw, LoginKey(t, 0))));
  // An empty password encodes to an empty field, because the scramble of empty text is empty.
  EXPECT_EQ(EncodeLoginField("", t, 0), "");
}

// Each input byte scrambles to two bytes, and each of those is either kept (1 byte) or escaped (3
// bytes), which gives the 2x to 6x bounds. Byte 0 is left out because it would end the text.
TEST(EncodeLoginField, TwoToSixBytesPerInputByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (std::int64_t t : {0LL, 1700000000LL, 4294967295LL}) {
    const std::string out = EncodeLoginField(all, t, 0);
    EXPECT_GE(out.size(), 2 * all.size());
    EXPECT_LE(out.size(), 6 * all.size());
  }
}

// ---------------------------------------------------------------------------------------------
// The gateway simulator, written apart from this code, decodes what we send.

struct RoundTripCase {
  const char* name;
  std::string password;  // GBK bytes
  std::int64_t login_time;
  std::int32_t clock_offset;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The sim's clock is frozen at the gateway time that LoginKey uses, so the sim derives the same
// minute key that the client scrambled with.
TEST_P(RoundTrip, GatewayDecodesPasswordAndHardwareAddress) {
  const RoundTripCase& c = GetParam();
  test::GatewaySim sim;
  ASSERT_TRUE(sim.Start()) << sim.error();
  // Both values are cast to uint32 before subtracting, so an offset larger than the login time
  // wraps exactly as it does in LoginKey (100 - 1000 gives 2^32 - 900).
  const std::uint32_t gateway_time =
      static_cast<std::uint32_t>(c.login_time) - static_cast<std::uint32_t>(c.clock_offset);
  ASSERT_TRUE(sim.FreezeClock(gateway_time));
  ASSERT_TRUE(sim.AddUser("rt", c.password));

  const std::string mac = "00-1A-2B-3C-4D-5E";
  // At most six bytes per input byte keeps even the 63-byte password (378 bytes) plus the address
  // field well inside 1024.
  char form[1024];
  std::snprintf(form, sizeof form,
                "username=rt&password=%s&drop=0&type=2&n=%d&mac=%s&ip=%lu&mbytes=0&minutes=0",
                EncodeLoginField(c.password, c.login_time, c.clock_offset).c_str(), kClientVersion,
                EncodeLoginField(mac, c.login_time, c.clock_offset).c_str(), 16777343UL);
  CHttpFormClient client(sim.host(), sim.login_port());
  ASSERT_EQ(client.Connect(), 1);
  std::string reply;
  EXPECT_EQ(client.PostForm("/cgi-bin/do_login", form, reply), 1);
  client.CloseConnection();

  // The sim makes one login record per POST; password_ok, password, mac and key are the values it
  // decoded on its own.
  const auto logins = sim.Records("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].Get("password_ok"), "1") << reply;
  EXPECT_EQ(logins[0].Get("password"), c.password);
  EXPECT_EQ(logins[0].Get("mac"), mac);
  EXPECT_EQ(logins[0].Get("key"), LoginKey(c.login_time, c.clock_offset));
  EXPECT_NE(reply.find(','), std::string::npos) << reply;  // the success reply
}

std::vector<RoundTripCase> RoundTripCases() {
  std::string long_pw;
  // Printable bytes from 0x21: (i * 7) mod 94 keeps every byte within 0x21..0x7E.
  for (int i = 0; i < 63; ++i) long_pw += static_cast<char>(0x21 + (i * 7) % 94);
  return {
      {"Digits", "123456", 1700000000, 0},
      {"GbkPassword", Gbk("密码口令"), 1700000000, 0},
      {"FormSyntaxInPassword", "a b&c=d%+@", 1700000000, 0},
      {"EmptyPassword", "", 1700000000, 0},
      {"LongestPassword", long_pw, 1700000000, 0},
      {"CorrectedOffset", "123456", 1700000100, 100},
      {"OffsetLargerThanLoginTime", Gbk("口令"), 100, 1000},
  };
}

INSTANTIATE_TEST_SUITE_P(Sim, RoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolm3
