/*
 * Turns the words after the program's name into one command_request, then acts on it.
 * read_command_line only decides: it prints nothing and ends nothing, so its answer depends on the
 * words alone. answer_command_line prints the text and ends the program with the matching exit
 * code. main calls it before the terminal is started, so help, version and refusals come out as
 * plain lines, and only an empty command line lets it return.
 */
#include "menu/command_line.hpp"

#include <cstdio>
#include <vector>

#include "stop/program_stop.hpp"

#ifndef REGISTRATURA_VERSION
#error "REGISTRATURA_VERSION must give the program's version"
#endif
#ifndef REGISTRATURA_COPYRIGHT
#error "REGISTRATURA_COPYRIGHT must give the copyright line of packaging/copyright"
#endif

namespace menu {
namespace {

constexpr std::string_view program_name = "registratura";

// Printed as it stands, line breaks included, in Russian and then in English, so a change to one
// half belongs in the other too. The exit codes are typed by hand: the 64 has to stay equal to
// exit_usage.
constexpr std::string_view help_text =
    R"(Использование: registratura [-h | --help | -V | --version]

Картотека больных регистратуры поликлиники: меню на русском языке на цветном
экране 80 x 25. Больные хранятся в файле bol в текущей папке; новый файл
получает права 0660 за вычетом umask, так что прочие пользователи его не читают.
Что стёр пункт 1 меню, остаётся в bol.bak; вернуть: registratura-csv restore.
Программа работает только в терминале не меньше 80 столбцов и 25 строк.

Клавиши при вводе строки:
  Enter               закончить ввод
  Backspace, Ctrl-S   стереть последний знак
  Esc, Ctrl-A         стереть всю строку
  Ctrl-D              повторить один знак предыдущей строки
  Ctrl-F              повторить остаток предыдущей строки
  Ctrl-C              немедленно завершить программу (код 255)

  -h, --help      эта справка
  -V, --version   версия программы

Коды выхода: 0 выход через пункт 7, 1 нет подходящего терминала, 2-162 ошибка
выполнения (сообщение на стандартный вывод), 255 Ctrl-C, 64 неверная командная
строка.
Руководство: man -L ru registratura; обмен с таблицами: registratura-csv(1).
Об ошибках сообщайте администратору картотеки или сопровождающему пакета
(его адрес: dpkg -s registratura).

Usage: registratura [-h | --help | -V | --version]

The patient register of a polyclinic's registration desk: a Russian-language
menu on an 80 x 25 colour screen. The patients are kept in the file bol in the
current directory; a new one gets mode 0660 less the umask, so other users
cannot read it. What menu item 1 erases is kept as bol.bak; registratura-csv
restore puts it back. The program works only in a terminal of at least 80
columns and 25 rows.

Keys while typing a line:
  Enter               ends the line
  Backspace, Ctrl-S   erases the last character
  Esc, Ctrl-A         erases the whole line
  Ctrl-D              brings back one character of the previous line
  Ctrl-F              brings back the rest of the previous line
  Ctrl-C              ends the program at once (exit status 255)

  -h, --help      this help
  -V, --version   the program's version

Exit status: 0 after menu item 7, 1 no usable terminal, 2-162 a run-time error
(its report on standard output), 255 Ctrl-C, 64 a wrong command line.
See registratura(1) and, for spreadsheets, registratura-csv(1).
Report problems to the register's administrator or to the package's maintainer
(dpkg -s registratura shows the address).
)";

// An unknown "--foo" gives: registratura: неизвестный аргумент «--foo»; справка: registratura
// --help. The line has no line break at its end; answer_command_line adds it.
std::string refusal(std::string_view what, std::string_view argument) {
    std::string line(program_name);
    line += ": ";
    line += what;
    line += " «";
    line += argument;
    line += "»; справка: registratura --help";
    return line;
}

// Writes by length, as a string_view need not end in a zero byte.
void print(std::string_view text, std::FILE* stream) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

command_request read_command_line(std::span<const std::string_view> arguments) {
    if (arguments.empty()) {
        return {};
    }
    const std::string_view first = arguments.front();
    const bool help = first == "--help" || first == "-h";
    // The first word is judged before the count: "foo --help" is refused here as unknown, while
    // "--help foo" gets past and is refused below for the extra foo.
    if (!help && first != "--version" && first != "-V") {
        return {command_action::refuse, refusal("неизвестный аргумент", first)};
    }
    if (arguments.size() > 1) {
        return {command_action::refuse, refusal("лишний аргумент", arguments[1])};
    }
    return {help ? command_action::show_help : command_action::show_version, {}};
}

void answer_command_line(int argc, char** argv) {
    // An argc of 0 gives an empty range instead of one that starts past its end. The views point
    // into argv and copy no text.
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const command_request request = read_command_line(arguments);
    switch (request.action) {
        case command_action::run_program:
            return;
        case command_action::show_help:
            print(help_text, stdout);
            // The cases that end the program have no break: they count on end_program not
            // returning, or help would run on into the version.
            stop::end_program(stop::exit_normal);
        case command_action::show_version:
            print(std::string(program_name) + " " + REGISTRATURA_VERSION + "\n" +
                      REGISTRATURA_COPYRIGHT + "\n",
                  stdout);
            stop::end_program(stop::exit_normal);
        case command_action::refuse:
            print(request.fault + "\n", stderr);
            stop::end_program(exit_usage);
    }
}

}  // namespace menu
