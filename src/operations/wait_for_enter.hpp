#pragma once
// The closing prompt shared by the title screen and every operation.

#include <string_view>

namespace operations {

// Shows `text` (code page 866) in light cyan at column 34 of row 23, the cursor right behind
// it, and waits for a line; whatever is typed before Enter is echoed and ignored.
void wait_for_enter(std::string_view text);

}  // namespace operations
