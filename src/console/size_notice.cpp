/*
 * Composes the notice as one wide string, wraps it at ordinary blanks, and only then turns the
 * no-break blanks inside the sizes into ordinary ones. That order keeps a size such as 60 x 20 on
 * one line, because the wrapping splits at L' ' alone. Nothing is kept between calls.
 */
#include "console/size_notice.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "console/screen_model.hpp"
#include "text/utf8.hpp"

namespace console {
namespace {

// A blank at which the notice is not broken into lines, so that a size stays whole.
constexpr wchar_t unbroken_blank = L'\u00A0';

std::wstring wide_text(std::string_view utf8) {
    std::wstring wide;
    for (std::size_t at = 0; at < utf8.size();) {
        const text::utf8::decoded next = text::utf8::decode(utf8.substr(at));
        // A size of 0 marks bytes that do not decode: one byte is skipped and shown as '?', so the
        // loop still advances.
        at += next.size == 0 ? 1 : next.size;
        wide.push_back(next.size == 0 ? L'?' : static_cast<wchar_t>(next.character));
    }
    return wide;
}

std::wstring size_text(int columns, int rows) {
    return std::to_wstring(columns) + unbroken_blank + L'x' + unbroken_blank +
           std::to_wstring(rows);
}

std::wstring notice(int columns, int rows) {
    return wide_text("Окно ") + size_text(columns, rows) + wide_text(" мало: нужно не меньше ") +
           size_text(screen_columns, screen_rows) +
           wide_text(". Увеличьте окно, и картотека появится снова.");
}

// `text` broken at blanks into lines of at most `width` characters; a longer word is cut.
std::vector<std::wstring> wrapped(const std::wstring& text, int width) {
    // At least 1: with 0 the cutting loop below would erase nothing and never end.
    const auto most = static_cast<std::size_t>(std::max(width, 1));
    std::vector<std::wstring> lines;
    std::wstring line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(L' ', at), text.size());
        const std::wstring word = text.substr(at, end - at);
        at = end + 1;
        // The 1 is the joining blank: at width 10, a line of 6 takes a word of 3 but not one of 4.
        if (!line.empty() && line.size() + 1 + word.size() > most) {
            lines.push_back(std::exchange(line, {}));
        }
        line += (line.empty() ? L"" : L" ") + word;
        // Only a word longer than the width is cut: 9 characters at width 4 give 4, 4 and a rest
        // of 1, which the next word may join.
        while (line.size() > most) {
            lines.push_back(line.substr(0, most));
            line.erase(0, most);
        }
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace

std::vector<std::wstring> too_small_notice(int columns, int rows) {
    std::vector<std::wstring> lines = wrapped(notice(columns, rows), columns);
    for (std::wstring& line : lines) {
        std::replace(line.begin(), line.end(), unbroken_blank, L' ');
    }
    return lines;
}

}  // namespace console
