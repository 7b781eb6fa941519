/*
 * Gives tests the bytes of a text in a chosen encoding, and the UTF-16 byte order marks to put
 * before them.
 */
#pragma once
// A UTF-8 text in another encoding, through the system's iconv: the files other programs write.

#include <iconv.h>

#include <stdexcept>
#include <string>

namespace exchange::testing {

inline std::string encoded_as(const char* encoding, const std::string& utf8) {
    const iconv_t conversion = ::iconv_open(encoding, "UTF-8");
    if (conversion == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("no conversion to " + std::string(encoding));
    }
    // Four bytes for each UTF-8 byte cover even ASCII turned into UTF-32, and four more leave room
    // for a byte order mark.
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    const std::size_t done = ::iconv(conversion, &in, &in_left, &to, &to_left);
    ::iconv_close(conversion);
    if (done == static_cast<std::size_t>(-1)) {
        throw std::runtime_error("cannot convert to " + std::string(encoding));
    }
    // iconv lowered to_left by what it wrote, so this cuts off the unused tail.
    out.resize(out.size() - to_left);
    return out;
}

inline const std::string utf16_little_endian_mark = "\xFF\xFE";
inline const std::string utf16_big_endian_mark = "\xFE\xFF";

}  // namespace exchange::testing
