/*
 * Shows the title screen, then loops over the main menu: draw it, read a number, run the matching
 * operation, reset the screen. One table, main_menu, supplies both the lines drawn and the
 * functions called, so the two cannot drift apart. An operation returns here when it is done or
 * given up; the loop ends only on the exit choice.
 */
#include "menu/main_menu.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "console/console.hpp"
#include "operations/operations.hpp"
#include "operations/wait_for_enter.hpp"
#include "stop/program_stop.hpp"
#include "text/cp866.hpp"

namespace menu {
namespace {

using namespace text::literals;

constexpr std::int16_t exit_choice = 7;

struct menu_item {
    std::int16_t choice;
    std::string_view line;
    int row;
    void (*operation)();  // nullptr for the exit item
};

// A new item needs a row that no other item uses and that stays above prompt_row. The array size
// must grow with it.
constexpr std::array<menu_item, 7> main_menu{{
    {1, "1 - формирование файла"_cp866, 3, operations::create_file},
    {2, "2 - считывание файла"_cp866, 5, operations::list_file},
    {3, "3 - изменения в файле"_cp866, 7, operations::edit_record},
    {4, "4 - удаление из файла"_cp866, 9, operations::delete_record},
    {5, "5 - добавление в файл"_cp866, 11, operations::add_record},
    {6, "6 - вывод отсартированого массива"_cp866, 13, operations::sort_by_name},
    {exit_choice, "7 - выход из программы"_cp866, 15, nullptr},
}};

constexpr int menu_column = 45;
constexpr int prompt_row = 18;
constexpr int frame_column = 23;
constexpr int frame_top = 3;
constexpr int frame_bottom = 13;

// Rows 3 and 13 get the stars, rows 4 to 12 the sides. The side rows are written with their
// blanks, so text inside the frame has to be drawn after it.
void draw_frame() {
    constexpr std::string_view star_row = "* * * * * * * * * * * * * * * * * * *";
    constexpr std::string_view side_row = "*                                   *";
    console::set_text_color(console::light_green);
    for (int row = frame_top; row <= frame_bottom; ++row) {
        console::go_to(frame_column, row);
        console::write_text(row == frame_top || row == frame_bottom ? star_row : side_row);
        console::end_line();
    }
}

void draw_menu() {
    console::set_text_color(console::yellow);
    for (const menu_item& item : main_menu) {
        console::go_to(menu_column, item.row);
        console::write_text(item.line);
        console::end_line();
    }
    console::set_text_color(console::light_cyan);
    console::go_to(menu_column, prompt_row);
    // The line is not ended here, so the number is typed right behind the prompt.
    console::write_text(" укажите цифру и нажмите  ENTER - "_cp866);
}

std::int16_t read_choice() {
    console::set_text_color(console::light_cyan);
    const auto choice = static_cast<std::int16_t>(console::read_number());
    // Drops what is left of the typed line, or it would be read as the answer to the next
    // question.
    console::skip_line();
    return choice;
}

// A number that is not in the table, such as 0 or 9, runs nothing and the menu is drawn again; so
// does 7, whose operation is null. Only operation_abandoned is caught; other exceptions pass
// through to main.
void run_choice(std::int16_t choice) {
    for (const menu_item& item : main_menu) {
        if (item.choice == choice && item.operation != nullptr) {
            try {
                item.operation();
            } catch (const stop::operation_abandoned&) {
                // Given up before it changed anything: back to the menu.
            }
        }
    }
}

}  // namespace

void show_title_screen() {
    console::clear_screen();
    draw_frame();
    console::set_text_color(console::yellow);
    console::go_to(28, 5);
    console::write_text("база даных регистратура"_cp866);
    console::end_line();
    console::go_to(25, 9);
    console::write_text("Тевельмориндас-ученик 10A класса"_cp866);
    console::end_line();
    operations::wait_for_enter("нажмите ENTER"_cp866);
    console::clear_screen();
}

void run_main_menu() {
    for (;;) {
        draw_menu();
        const std::int16_t choice = read_choice();
        run_choice(choice);
        console::reset_text_mode();
        // Tested after the reset, so the text mode is also reset on the way out.
        if (choice == exit_choice) {
            return;
        }
    }
}

}  // namespace menu
