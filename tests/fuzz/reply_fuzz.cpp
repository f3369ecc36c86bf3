// TranslateReply on arbitrary bytes: either a table text, the password refusal, or the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text_codec.h"
#include "protocol/reply_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const std::string message = tolm3::TranslateReply(reply);
  const bool has_at = reply.find('@') != std::string_view::npos;
  if (has_at && message != tolm3::Gbk("密码错误或连接超时")) std::abort();
  // Only the table's short ASCII keys (the longest has 17 bytes) are replaced.
  if (!has_at && message != reply && (reply.size() > 17 || reply.empty())) std::abort();
  return 0;
}
