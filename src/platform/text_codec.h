#pragma once

#include <string>
#include <string_view>

namespace tolm3 {

// Texts in the portable code are GBK byte strings, as on the wire and in the settings file.
// Invalid input bytes are replaced, never dropped silently into a shorter valid-looking text.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

// The system's own texts are written in UTF-8 source; Gbk() converts a literal once and keeps it.
const std::string& Gbk(const char* utf8_literal);

}  // namespace tolm3
