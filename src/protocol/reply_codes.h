#pragma once

#include <string>
#include <string_view>

namespace tolm3 {

// The message shown for a gateway's refusal: the text of the first row whose key equals the
// whole reply (byte for byte, no trimming, no case folding; a reply containing "@" anywhere is
// the password refusal), or the reply itself when no row matches. GBK in, GBK out.
std::string TranslateReply(std::string_view reply);

}  // namespace tolm3
