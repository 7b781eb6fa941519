#pragma once
// Text in another encoding turned into UTF-8 piece by piece, through the system's iconv: the
// encodings spreadsheets write besides UTF-8. A byte sequence that stands for no character becomes
// U+FFFD, so the text keeps its lines and its reader can say what is wrong and where.

#include <iconv.h>

#include <string>
#include <string_view>

namespace text {

enum class source_encoding { windows1251, utf16_little_endian, utf16_big_endian };

class utf8_conversion {
  public:
    // Throws std::system_error when the system has no such conversion.
    explicit utf8_conversion(source_encoding from);
    ~utf8_conversion();
    utf8_conversion(const utf8_conversion&) = delete;
    utf8_conversion& operator=(const utf8_conversion&) = delete;

    // Appends the UTF-8 form of `bytes` to `out`. A sequence cut at the end of `bytes` waits for
    // the next piece.
    void convert(std::string_view bytes, std::string& out);
    // The end of the text: a sequence left cut becomes U+FFFD.
    void finish(std::string& out);

  private:
    void convert_held(std::string& out, bool at_end);

    iconv_t conversion_;
    std::size_t unit_;  // the bytes of one code unit: skipped at a sequence that is no character
    std::string held_;  // bytes not yet converted
};

}  // namespace text
