#include "menu/busy_file_notice.hpp"

#include <chrono>

#include "console/console.hpp"
#include "console/terminal_port.hpp"
#include "text/cp866.hpp"

namespace menu {
namespace {

using namespace text::literals;

constexpr int notice_row = 25;
// How long the program waits for typing between two tries of the lock.
constexpr std::chrono::milliseconds between_tries{100};

}  // namespace

void busy_file_notice::begin() {
    console::show_notice(notice_row, "файл bol занят другим рабочим местом, подождите"_cp866,
                         console::light_cyan);
}

void busy_file_notice::pause() {
    console::pause(between_tries);
}

void busy_file_notice::end() {
    console::withdraw_notice();
    console::present();  // the operation may work a while before it shows anything
}

}  // namespace menu
