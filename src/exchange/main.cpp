// registratura-csv: the register's file "bol" to and from tables for spreadsheets (CSV and xlsx),
// and a check of its soundness. The command line is read here; the commands are in commands.hpp.

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/commands.hpp"
#include "exchange/file_messages.hpp"
#include "exchange/prefixed_lines.hpp"
#include "records/lock_reach.hpp"

namespace {

constexpr std::string_view program_name = "registratura-csv";

constexpr std::string_view help_text =
    R"(Использование: registratura-csv КОМАНДА [ПАРАМЕТРЫ] [ФАЙЛ]

  export [-o ВЫХОД] [--format=csv|xlsx] [--excel] [--wait=СЕКУНДЫ] [ФАЙЛ]
                           записи файла (по умолчанию bol) в таблицу: в CSV на стандартный
                           вывод или в файл ВЫХОД (книга xlsx, если он кончается на .xlsx);
                           --excel: CSV для русской версии табличной программы (точка с
                           запятой, UTF-8 с меткой порядка байтов)
                           --wait=СЕКУНДЫ: ждать другое рабочее место не дольше
                           стольких секунд, затем выйти с кодом 2
  import [-o ФАЙЛ] [ВХОД]  записи из таблицы (книга xlsx или CSV; по умолчанию со стандартного
                           ввода) в файл (по умолчанию bol); при любой ошибке в строках или
                           без единой записи файл не меняется
  check [--strict] [--wait=СЕКУНДЫ] [ФАЙЛ]
                           проверка файла (по умолчанию bol); --strict: ещё и байты за
                           длиной текстов
  --help, --version

Столбцы: №, Ф.И.О., год рождения, участок, диагноз (№ при загрузке можно опустить). CSV при
загрузке: разделитель запятая, точка с запятой или табуляция; UTF-8, UTF-16 с меткой порядка
байтов или Windows-1251.
Коды выхода: 0 успех, 1 ошибки в данных, 2 ошибка файла или нехватка памяти, 64 неверная
командная строка.

Usage: registratura-csv COMMAND [OPTIONS] [FILE]

  export [-o OUT] [--format=csv|xlsx] [--excel] [--wait=SECONDS] [FILE]
                           the records of FILE (default bol) as a table: CSV on standard
                           output, or the file OUT (an xlsx workbook when it ends in .xlsx);
                           --excel: CSV for a Russian-locale spreadsheet (semicolons, UTF-8
                           with a byte order mark); --wait=SECONDS: wait for another desk
                           no longer than that, then exit with status 2
  import [-o FILE] [IN]    the rows of a table (an xlsx workbook or CSV; default standard
                           input) into FILE (default bol); any bad row, or no record at all,
                           leaves FILE unchanged
  check [--strict] [--wait=SECONDS] [FILE]
                           checks FILE (default bol); --strict: also the bytes beyond texts
  --help, --version

Exit status: 0 success, 1 bad data, 2 a file error or no memory, 64 a wrong command line.
See registratura-csv(1).
)";

int usage_error(const std::string& what) {
    std::cerr << what << "\n"
              << "справка: " << program_name << " --help" << std::endl;
    return exchange::exit_usage;
}

// The words after the command: options it knows and at most one file name.
struct command_line {
    std::optional<std::string> file;
    std::optional<std::string> output;         // -o of import and export
    std::optional<std::string> format;         // export's --format
    bool excel = false;                        // export's --excel
    bool strict = false;                       // check's --strict
    std::optional<std::chrono::seconds> wait;  // --wait of export and check
    bool help = false;
};

// The longest --wait: a day is more than any backup job waits for a desk.
constexpr std::chrono::seconds longest_wait{86'400};

// The seconds of --wait=SECONDS: decimal digits, at most longest_wait.
std::optional<std::chrono::seconds> wait_seconds(std::string_view text) {
    unsigned long seconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || error != std::errc() || stop != end ||
        seconds > static_cast<unsigned long>(longest_wait.count())) {
        return std::nullopt;
    }
    return std::chrono::seconds(seconds);
}

std::optional<command_line> read_arguments(std::string_view command,
                                           const std::vector<std::string>& words,
                                           std::string& fault) {
    command_line line;
    bool options_ended = false;
    const bool has_output = command == "import" || command == "export";
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (!options_ended && word == "--") {
            options_ended = true;
        } else if (!options_ended && word == "--help") {
            line.help = true;
        } else if (!options_ended && command == "check" && word == "--strict") {
            line.strict = true;
        } else if (!options_ended && command == "export" && word == "--excel") {
            line.excel = true;
        } else if (!options_ended && command == "export" && word.starts_with("--format=")) {
            line.format = word.substr(9);
        } else if (!options_ended && command != "import" && word.starts_with("--wait=")) {
            line.wait = wait_seconds(word.substr(7));
            if (!line.wait) {
                fault = "неверное время ожидания «" + word.substr(7) +
                        "» в --wait: нужно целое число секунд от 0 до " +
                        std::to_string(longest_wait.count());
                return std::nullopt;
            }
        } else if (!options_ended && has_output && (word == "-o" || word == "--output")) {
            if (i + 1 == words.size()) {
                fault = "после " + word + " нужно имя файла";
                return std::nullopt;
            }
            line.output = words[++i];
        } else if (!options_ended && has_output && word.starts_with("--output=")) {
            line.output = word.substr(9);
        } else if (!options_ended && has_output && word.starts_with("-o") && word.size() > 2) {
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
    if (line.format && *line.format != "csv" && *line.format != "xlsx") {
        fault = "неизвестный вид таблицы «" + *line.format + "»: нужен csv или xlsx";
        return std::nullopt;
    }
    return line;
}

bool names_a_workbook(const std::string& path) {
    if (path.size() < 5) {
        return false;
    }
    std::string suffix = path.substr(path.size() - 5);
    for (char& byte : suffix) {
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    }
    return suffix == ".xlsx";
}

int run_export(const command_line& line) {
    exchange::export_request request;
    request.record_file = line.file.value_or(exchange::default_record_file);
    request.output = line.output;
    request.wait = line.wait;
    const bool xlsx =
        line.format ? *line.format == "xlsx" : line.output && names_a_workbook(*line.output);
    if (xlsx && line.excel) {
        return usage_error("--excel — вид CSV, а выбрана книга xlsx");
    }
    if (xlsx && !line.output) {
        return usage_error("книга xlsx пишется только в файл: укажите -o ФАЙЛ.xlsx");
    }
    request.format = xlsx         ? exchange::table_format::xlsx
                     : line.excel ? exchange::table_format::excel_csv
                                  : exchange::table_format::csv;
    return exchange::export_table(request, std::cerr);
}

int run_import(const command_line& line) {
    const std::string target = line.output.value_or(exchange::default_record_file);
    if (!line.file || *line.file == "-") {
        if (::isatty(STDIN_FILENO) == 1) {
            return usage_error(
                "таблица ожидается на стандартном вводе или в файле, а не с терминала");
        }
        return exchange::import_table(STDIN_FILENO, "-", target, std::cerr);
    }
    const int input = ::open(line.file->c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        std::cerr << *line.file << ": не удаётся открыть: " << exchange::reason_in_words(errno)
                  << std::endl;
        return exchange::exit_file_error;
    }
    const int code = exchange::import_table(input, *line.file, target, std::cerr);
    ::close(input);
    return code;
}

// A record file on a file system that keeps its locks inside one mount is refused: desks on
// other mounts would not see the tool's lock.
bool refused_lock_local(const std::string& record_file) {
    const std::optional<records::lock_local_place> place =
        records::lock_local_place_of(record_file);
    if (!place) {
        return false;
    }
    std::cerr << "папка " << place->folder << " файла " << record_file
              << " лежит на файловой системе " << place->type
              << ", блокировки которой не видны с других подключений: рабочие места затёрли бы "
                 "изменения друг друга; файл не тронут"
              << std::endl;
    return true;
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
    if (refused_lock_local(
            command == "import" ? line->output.value_or(exchange::default_record_file) : file)) {
        return exchange::exit_file_error;
    }
    if (command == "export") {
        return run_export(*line);
    }
    if (command == "check") {
        return exchange::check_file(file, line->strict, std::cout, std::cerr, line->wait);
    }
    return run_import(*line);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::ios::sync_with_stdio(false);
    const exchange::prefixed_lines messages(std::cerr, std::string(program_name) + ": ");
    return run(argc, argv);
}
