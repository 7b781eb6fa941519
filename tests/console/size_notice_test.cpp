/*
 * Checks how the notice for a window under 80 x 25 is broken into lines. Lines are joined again
 * with blanks and compared with the whole sentence, so a lost or moved word shows. Exact lines are
 * given for widths 79 and 20.
 */
#include "console/size_notice.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring joined(const std::vector<std::wstring>& lines) {
    std::wstring text;
    for (const std::wstring& line : lines) {
        text += (text.empty() ? L"" : L" ") + line;
    }
    return text;
}

std::wstring whole_notice(int columns, int rows) {
    return L"Окно " + std::to_wstring(columns) + L" x " + std::to_wstring(rows) +
           L" мало: нужно не меньше 80 x 25. Увеличьте окно, и картотека появится снова.";
}

TEST(TooSmallNotice, InAWindowOneColumnShortTakesTwoLines) {
    // The first line has 71 characters; a blank and the next word of 8 would make 80, one too
    // many.
    EXPECT_EQ(console::too_small_notice(79, 25),
              (std::vector<std::wstring>{
                  L"Окно 79 x 25 мало: нужно не меньше 80 x 25. Увеличьте окно, и картотека",
                  L"появится снова."}));
}

// However narrow the window, no line is wider, no size is broken, and the words stay in order.
TEST(TooSmallNotice, IsBrokenAtBlanksIntoLinesThatFitAndNeverInsideASize) {
    // The longest piece has nine characters, so no word is cut from 12 columns up. joined() relies
    // on that: a cut word would come back with a blank inside.
    for (int columns = 12; columns < 80; ++columns) {
        SCOPED_TRACE(columns);
        const std::vector<std::wstring> lines = console::too_small_notice(columns, 3);
        for (const std::wstring& line : lines) {
            EXPECT_LE(line.size(), static_cast<std::size_t>(columns));
            EXPECT_FALSE(line.starts_with(L"x ")) << "a size broken";
            EXPECT_FALSE(line.ends_with(L" x")) << "a size broken";
        }
        EXPECT_EQ(joined(lines), whole_notice(columns, 3));
    }
}

// Three rows of twenty columns hold both sizes.
TEST(TooSmallNotice, ShowsBothSizesInTheFirstLinesOfATinyWindow) {
    const std::vector<std::wstring> lines = console::too_small_notice(20, 3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"Окно 20 x 3 мало:");
    // "80" alone would still fit, 15 + 1 + 2 = 18 columns, but the size stays whole and needs 24.
    EXPECT_EQ(lines[1], L"нужно не меньше");
    EXPECT_EQ(lines[2], L"80 x 25. Увеличьте");
}

TEST(TooSmallNotice, CutsAWordLongerThanTheWindow) {
    for (const std::wstring& line : console::too_small_notice(3, 25)) {
        EXPECT_LE(line.size(), 3u);
    }
}

}  // namespace
