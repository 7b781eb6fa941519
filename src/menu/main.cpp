// registratura: the patient register of a polyclinic's registration desk.

#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "console/terminal.hpp"
#include "menu/command_line.hpp"
#include "menu/main_menu.hpp"
#include "operations/busy_file_notice.hpp"
#include "records/dos_error.hpp"
#include "records/file_lock.hpp"
#include "records/lock_reach.hpp"
#include "stop/program_stop.hpp"

namespace {

// Desks on two mounts of a file system that keeps its locks inside one mount would undo each
// other's changes, so such a folder is refused before the terminal is touched.
void refuse_lock_local_folder() {
    const std::optional<records::lock_local_place> place = records::lock_local_place_of("bol");
    if (place) {
        console::refuse_to_start("папка " + place->folder + " лежит на файловой системе " +
                                 place->type +
                                 ", блокировки которой не видны с других подключений: "
                                 "рабочие места затёрли бы изменения друг друга");
    }
}

}  // namespace

int main(int argc, char** argv) {
    menu::answer_command_line(argc, argv);
    refuse_lock_local_folder();
    console::start_terminal();
    operations::busy_file_notice notice;
    const records::lock_wait_in_force waiting_with(notice);
    try {
        menu::show_title_screen();
        menu::run_main_menu();
    } catch (const std::bad_alloc&) {
        stop::run_time_error(stop::code_out_of_memory);
    } catch (const std::system_error& failure) {
        stop::run_time_error(
            records::dos_error_code(failure.code().value(), records::file_access::other));
    } catch (...) {
        stop::run_time_error(stop::code_general_failure);
    }
    stop::end_program(stop::exit_normal);
}
