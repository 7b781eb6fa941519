// registratura-csv: the register's file "bol" to and from CSV for spreadsheets, and a check of
// its soundness. The command line is read here; the commands are in commands.hpp.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/commands.hpp"

namespace {

constexpr std::string_view program_name = "registratura-csv";

constexpr std::string_view help_text =
    R"(Использование: registratura-csv КОМАНДА [ПАРАМЕТРЫ] [ФАЙЛ]

  export [ФАЙЛ]            записи файла (по умолчанию bol) в CSV на стандартный вывод
  import [-o ФАЙЛ] [CSV]   записи из CSV (по умолчанию со стандартного ввода) в файл
                           (по умолчанию bol); при любой ошибке в строках файл не меняется
  check [--strict] [ФАЙЛ]  проверка файла (по умолчанию bol); --strict: ещё и байты за
                           длиной текстов
  --help, --version

CSV: UTF-8, через запятую, строка заголовка, столбцы: №, Ф.И.О., год рождения, участок,
диагноз (№ при загрузке можно опустить).
Коды выхода: 0 успех, 1 ошибки в данных, 2 ошибка файла, 64 неверная командная строка.

Usage: registratura-csv COMMAND [OPTIONS] [FILE]

  export [FILE]            the records of FILE (default bol) as CSV on standard output
  import [-o FILE] [CSV]   the rows of CSV (default standard input) into FILE (default bol);
                           any bad row leaves FILE unchanged
  check [--strict] [FILE]  checks FILE (default bol); --strict: also the bytes beyond texts
  --help, --version

Exit status: 0 success, 1 bad data, 2 a file error, 64 a wrong command line.
See registratura-csv(1).
)";

int usage_error(const std::string& what) {
    std::cerr << program_name << ": " << what << "\n"
              << "Справка: " << program_name << " --help" << std::endl;
    return exchange::exit_usage;
}

// The words after the command: options it knows and at most one file name.
struct command_line {
    std::optional<std::string> file;
    std::optional<std::string> output;  // import's -o
    bool strict = false;                // check's --strict
    bool help = false;
};

std::optional<command_line> read_arguments(std::string_view command,
                                           const std::vector<std::string>& words,
                                           std::string& fault) {
    command_line line;
    bool options_ended = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!options_ended && word == "--") {
            options_ended = true;
        } else if (!options_ended && word == "--help") {
            line.help = true;
        } else if (!options_ended && command == "check" && word == "--strict") {
            line.strict = true;
        } else if (!options_ended && command == "import" && (word == "-o" || word == "--output")) {
            if (i + 1 == words.size()) {
                fault = "после " + word + " нужно имя файла";
                return std::nullopt;
            }
            line.output = words[++i];
        } else if (!options_ended && command == "import" && word.starts_with("--output=")) {
            line.output = word.substr(9);
        } else if (!options_ended && command == "import" && word.starts_with("-o") &&
                   word.size() > 2) {
            line.output = word.substr(2);
        } else if (!options_ended && word.size() > 1 && word[0] == '-') {
            fault = "неизвестный параметр «" + word + "» команды " + std::string(command);
            return std::nullopt;
        } else if (line.file) {
            fault = "лишнее имя файла «" + word + "»";
            return std::nullopt;
        } else {
            line.file = word;
        }
    }
    if (line.output && line.output->empty()) {
        fault = "пустое имя файла после -o";
        return std::nullopt;
    }
    return line;
}

int run_import(const command_line& line) {
    const std::string target = line.output.value_or(exchange::default_record_file);
    if (!line.file || *line.file == "-") {
        if (::isatty(STDIN_FILENO) == 1) {
            return usage_error("CSV ожидается на стандартном вводе или в файле, а не с терминала");
        }
        return exchange::import_csv(STDIN_FILENO, "-", target, std::cerr);
    }
    const int input = ::open(line.file->c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        std::cerr << *line.file << ": не удаётся открыть: " << std::strerror(errno) << std::endl;
        return exchange::exit_file_error;
    }
    const int code = exchange::import_csv(input, *line.file, target, std::cerr);
    ::close(input);
    return code;
}

int run(int argc, char** argv) {
    if (argc < 2) {
        return usage_error("не указана команда: export, import или check");
    }
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h") {
        std::cout << help_text;
        return exchange::exit_success;
    }
    if (command == "--version") {
        std::cout << program_name << ' ' << REGISTRATURA_VERSION << std::endl;
        return exchange::exit_success;
    }
    if (command != "export" && command != "import" && command != "check") {
        return usage_error("неизвестная команда «" + std::string(command) + "»");
    }
    std::string fault;
    const std::optional<command_line> line =
        read_arguments(command, std::vector<std::string>(argv + 2, argv + argc), fault);
    if (!line) {
        return usage_error(fault);
    }
    if (line->help) {
        std::cout << help_text;
        return exchange::exit_success;
    }
    const std::string file = line->file.value_or(exchange::default_record_file);
    if (command == "export") {
        return exchange::export_csv(file, STDOUT_FILENO, std::cerr);
    }
    if (command == "check") {
        return exchange::check_file(file, line->strict, std::cout, std::cerr);
    }
    return run_import(*line);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::ios::sync_with_stdio(false);
    return run(argc, argv);
}
