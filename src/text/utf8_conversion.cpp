#include "text/utf8_conversion.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

const char* iconv_name(source_encoding from) noexcept {
    switch (from) {
        case source_encoding::windows1251:
            return "WINDOWS-1251";
        case source_encoding::utf16_little_endian:
            return "UTF-16LE";
        case source_encoding::utf16_big_endian:
            return "UTF-16BE";
    }
    return "";
}

}  // namespace

utf8_conversion::utf8_conversion(source_encoding from)
    : conversion_(::iconv_open("UTF-8", iconv_name(from))),
      unit_(from == source_encoding::windows1251 ? 1 : 2) {
    if (conversion_ == reinterpret_cast<iconv_t>(-1)) {
        throw std::system_error(errno, std::generic_category(), "iconv_open");
    }
}

utf8_conversion::~utf8_conversion() {
    ::iconv_close(conversion_);
}

void utf8_conversion::convert(std::string_view bytes, std::string& out) {
    held_.append(bytes);
    convert_held(out, false);
}

void utf8_conversion::finish(std::string& out) {
    convert_held(out, true);
}

void utf8_conversion::convert_held(std::string& out, bool at_end) {
    char* in = held_.data();
    std::size_t in_left = held_.size();
    while (in_left > 0) {
        // A UTF-16 unit or a Windows-1251 byte gives at most 3 bytes of UTF-8 (4 for a pair).
        const std::size_t start = out.size();
        out.resize(start + in_left * 2 + 16);
        char* to = out.data() + start;
        std::size_t to_left = out.size() - start;
        const std::size_t done = ::iconv(conversion_, &in, &in_left, &to, &to_left);
        const int error = errno;
        out.resize(out.size() - to_left);
        if (done != static_cast<std::size_t>(-1) || error == E2BIG) {
            continue;
        }
        if (error == EINVAL && !at_end) {
            break;  // cut at the end: waits for the rest
        }
        // No character here (EILSEQ), or a sequence cut by the end of the text.
        out.append(replacement);
        const std::size_t skipped = std::min(unit_, in_left);
        in += skipped;
        in_left -= skipped;
    }
    held_.erase(0, held_.size() - in_left);
}

}  // namespace text
