/*
 * Tells inputs that cannot be CSV by their first bytes and answers with a ready refusal sentence,
 * or with nothing. Binary signatures are compared with the raw start; then a UTF-8 mark and blanks
 * are passed over, and only a text going on with '<' is searched for the signs of XML and HTML. No
 * state is kept between calls.
 */
#include "exchange/known_formats.hpp"

#include <algorithm>
#include <cctype>

namespace exchange {
namespace {

constexpr std::string_view ole2_signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";
// An XML file's root is looked for within this much of its start.
constexpr std::size_t root_window = 64 << 10;

std::string refusal(std::string_view format) {
    return "формат " + std::string(format) + " не поддерживается: сохраните лист как xlsx или ods";
}

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char byte) { return static_cast<char>(std::tolower(byte)); });
    return lower;
}

}  // namespace

std::optional<std::string> unsupported_format(std::string_view start) {
    if (start.starts_with(ole2_signature)) {
        return refusal("xls");
    }
    if (start.starts_with("%PDF-")) {
        return refusal("pdf");
    }
    if (start.starts_with("{\\rtf")) {
        return refusal("rtf");
    }
    // The xz literal is split because a hex escape takes in the hex digits after it: unsplit, the
    // 7 would join \xFD.
    if (start.starts_with("\x1F\x8B") || start.starts_with("BZh") ||
        start.starts_with("\xFD"
                          "7zXZ") ||
        start.starts_with("7z\xBC\xAF") || start.starts_with("Rar!")) {
        return "сжатый файл не поддерживается: распакуйте его или сохраните лист как xlsx или ods";
    }
    if (start.starts_with(utf8_mark)) {
        start.remove_prefix(utf8_mark.size());
    }
    const std::size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || start[first] != '<') {
        return std::nullopt;
    }
    // Tags and URIs are sought in lower case, so "<HTML" is found by "<html"; the patterns below
    // must be lower case too.
    const std::string window = lower_case(start.substr(first, root_window));
    if (window.find("urn:oasis:names:tc:opendocument:xmlns:office") != std::string::npos ||
        window.find("<office:document") != std::string::npos) {
        return refusal(window.find("opendocument.spreadsheet") != std::string::npos ||
                               window.find("<office:spreadsheet") != std::string::npos
                           ? "fods"
                           : "OpenDocument XML");
    }
    if (window.find("urn:schemas-microsoft-com:office:spreadsheet") != std::string::npos) {
        return refusal("XML 2003");
    }
    if (window.starts_with("<!doctype html") || window.find("<html") != std::string::npos) {
        return refusal("html");
    }
    // Comes after the named kinds, since those may open with "<?xml" as well: XHTML is to be
    // refused as html, not as XML.
    if (window.starts_with("<?xml")) {
        return refusal("XML");
    }
    return std::nullopt;
}

}  // namespace exchange
