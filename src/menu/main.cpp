// registratura: the patient register of a polyclinic's registration desk.

#include "console/terminal.hpp"
#include "menu/main_menu.hpp"
#include "stop/program_stop.hpp"

int main() {
    console::start_terminal();
    menu::show_title_screen();
    menu::run_main_menu();
    stop::end_program(stop::exit_normal);
}
