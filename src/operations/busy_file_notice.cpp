#include "operations/busy_file_notice.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "console/screen_model.hpp"
#include "console/terminal_port.hpp"
#include "text/cp866.hpp"

namespace operations {
namespace {

using namespace text::literals;

constexpr int notice_row = 25;
constexpr std::string_view busy_text = "файл bol занят другим рабочим местом, подождите"_cp866;
constexpr std::string_view way_out = "Esc - в меню"_cp866;
constexpr std::string_view seconds_unit = " с"_cp866;

using clock_type = std::chrono::steady_clock;

// The whole row: the text, the seconds waited once one has passed, and the way out at its end.
std::string notice_line(std::int64_t seconds) {
    std::string line(busy_text);
    if (seconds > 0) {
        line.push_back(' ');
        line.append(std::to_string(seconds));
        line.append(seconds_unit);
    }
    const std::size_t gap =
        static_cast<std::size_t>(console::screen_columns) - line.size() - way_out.size();
    line.append(gap, ' ');
    line += way_out;
    return line;
}

}  // namespace

void busy_file_notice::begin() {
    began_ = clock_type::now();
    show(0);
}

bool busy_file_notice::pause() {
    // Until the next whole second, when the count on the row goes up.
    const auto next_second = began_ + std::chrono::seconds(seconds_shown_ + 1);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_second - clock_type::now());
    if (console::wait_for_escape(std::max(left, std::chrono::milliseconds{1}))) {
        return false;
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - began_).count();
    if (waited != seconds_shown_) {
        show(waited);
    }
    return true;
}

void busy_file_notice::wake() noexcept {
    console::wake_escape_wait();
}

void busy_file_notice::end() {
    console::withdraw_notice();
    // Keys typed while waiting that were not read yet are thrown away too.
    console::discard_typed_keys();
    console::present();  // the operation may work a while before it shows anything
}

void busy_file_notice::show(std::int64_t seconds) {
    seconds_shown_ = seconds;
    console::show_notice(notice_row, notice_line(seconds), console::light_cyan);
}

}  // namespace operations
