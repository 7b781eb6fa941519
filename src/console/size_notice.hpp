#pragma once
// What a window too small for the screen shows instead of a cut screen: a notice naming the size
// the program needs and the size the window has, broken into the window's lines.

#include <string>
#include <vector>

namespace console {

// "Окно 60 x 20 мало: нужно не меньше 80 x 25. Увеличьте окно, и картотека появится снова.",
// broken at blanks into lines of at most `columns` characters (a longer word is cut), never
// inside a size, so both sizes stand in the first lines. The caller shows what fits.
std::vector<std::wstring> too_small_notice(int columns, int rows);

}  // namespace console
