#include <iconv.h>

#include <map>
#include <mutex>

#include "platform/text_codec.h"

namespace tolm3 {
namespace {

std::string Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.resize(in.size() * 4 + 4);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
      continue;
    }
    // An invalid or truncated sequence: show a '?' and go on with the next byte.
    if (dst_left == 0) {
      size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dst_left = out.size() - used;
    }
    *dst++ = '?';
    --dst_left;
    ++src;
    --src_left;
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) { return Convert("GBK", "UTF-8", utf8); }
std::string GbkToUtf8(std::string_view gbk) { return Convert("UTF-8", "GBK", gbk); }

const std::string& Gbk(const char* utf8_literal) {
  // Keyed by address: each literal is converted once; node-based map keeps references stable.
  // Never destroyed: detached workers may still show texts while the process exits.
  static std::mutex* const mutex = new std::mutex;
  static auto* const cache = new std::map<const char*, std::string>;
  std::lock_guard lock(*mutex);
  auto it = cache->find(utf8_literal);
  if (it == cache->end()) it = cache->emplace(utf8_literal, Utf8ToGbk(utf8_literal)).first;
  return it->second;
}

}  // namespace tolm3
