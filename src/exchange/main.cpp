// registratura-csv: the register's file "bol" to and from tables for spreadsheets (CSV, xlsx,
// ods), its restoring from the backup a creation or an import keeps, and a check of its
// soundness. The command line is read here; the commands are in commands.hpp.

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
#include "exchange/restore_command.hpp"
#include "records/file_port.hpp"
#include "records/lock_reach.hpp"

namespace {

// Used for the version line, the hint of a usage error and the prefix that main gives to messages.
constexpr std::string_view program_name = "registratura-csv";

// Options, default names and exit codes are repeated here by hand, in Russian and again in
// English, so a change to read_arguments or to a default needs both halves edited. The raw string
// ends at the first closing parenthesis followed by a double quote, so the text may not hold that
// pair.
constexpr std::string_view help_text =
    R"(Использование: registratura-csv КОМАНДА [ПАРАМЕТРЫ] [ФАЙЛ]

  export [-o ВЫХОД] [--format=csv|xlsx|ods] [--excel] [--wait=СЕКУНДЫ] [ФАЙЛ]
        записи файла (по умолчанию bol) в таблицу: CSV на стандартный вывод
        или в файл ВЫХОД (книга xlsx или ods, если его имя кончается на .xlsx
        или .ods); --excel: CSV для русской версии табличной программы (точка
        с запятой, UTF-8 с меткой порядка байтов); --wait=СЕКУНДЫ: ждать
        другое рабочее место не дольше стольких секунд, затем выйти с кодом 2
  import [-o ФАЙЛ] [ВХОД]
        записи из таблицы (книга xlsx, ods или CSV; по умолчанию со
        стандартного ввода) в файл (по умолчанию bol); при ошибке в любой
        строке или без единой записи файл не меняется; прежнее содержимое
        остаётся в ФАЙЛ.bak
  restore [ФАЙЛ]
        возвращает файлу (по умолчанию bol) содержимое ФАЙЛ.bak, каким оно было
        до последнего создания файла или загрузки
  check [--strict] [--wait=СЕКУНДЫ] [ФАЙЛ]
        проверка файла (по умолчанию bol); --strict: ещё и байты за длиной
        текстов
  -h, --help      эта справка
  -V, --version   версия программы

Столбцы: №, Ф.И.О., год рождения, участок, диагноз (№ при загрузке можно
опустить). CSV при загрузке: разделитель запятая, точка с запятой или
табуляция; UTF-8, UTF-16 с меткой порядка байтов или Windows-1251.
Коды выхода: 0 успех, 1 ошибки в данных, 2 ошибка файла или нехватка памяти,
64 неверная командная строка.
Руководство: man -L ru registratura-csv. Об ошибках сообщайте администратору
картотеки или сопровождающему пакета (его адрес: dpkg -s registratura).

Usage: registratura-csv COMMAND [OPTIONS] [FILE]

  export [-o OUT] [--format=csv|xlsx|ods] [--excel] [--wait=SECONDS] [FILE]
        the records of FILE (default bol) as a table: CSV on standard output,
        or the file OUT (an xlsx or ods workbook when its name ends in .xlsx
        or .ods); --excel: CSV for a Russian-locale spreadsheet (semicolons,
        UTF-8 with a byte order mark); --wait=SECONDS: wait for another desk
        no longer than that, then exit with status 2
  import [-o FILE] [IN]
        the rows of a table (an xlsx or ods workbook or CSV; default standard
        input) into FILE (default bol); any bad row, or no record at all,
        leaves FILE unchanged; what FILE held is kept as FILE.bak
  restore [FILE]
        gives FILE (default bol) back what FILE.bak holds: its contents before
        the last creation or import
  check [--strict] [--wait=SECONDS] [FILE]
        checks FILE (default bol); --strict: also the bytes beyond texts
  -h, --help      this help
  -V, --version   the program's version

Exit status: 0 success, 1 bad data, 2 a file error or no memory, 64 a wrong
command line.
See registratura-csv(1). Report problems to the register's administrator or
to the package's maintainer (dpkg -s registratura shows the address).
)";

// Returns the exit code as well as writing the message, so that a caller can end with "return
// usage_error(...)". The text goes to std::cerr, which leaves standard output free for a table.
int usage_error(const std::string& what) {
    std::cerr << what << "\n"
              << "справка: " << program_name << " --help" << std::endl;
    return exchange::exit_usage;
}

// The words after the command: options it knows and at most one file name.
struct command_line {
    // An empty optional means the word was not given; the default name is put in later, because
    // for import this is the table to read and for the other commands the record file.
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
    // from_chars takes neither a sign nor leading blanks for an unsigned number and reports
    // overflow as an error. It stops at the first foreign character, hence the test of `stop`:
    // "86400" is accepted, "86401" is over the limit, and "10s" stops before its end.
    unsigned long seconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || error != std::errc() || stop != end ||
        seconds > static_cast<unsigned long>(longest_wait.count())) {
        return std::nullopt;
    }
    return std::chrono::seconds(seconds);
}

// Goes through the words once, each branch admitting an option only for the commands that know it,
// so "--strict" after export falls through to the unknown option. On failure the result is empty
// and `fault` holds the sentence for the user; on success `fault` is left alone. An option given
// twice keeps its last value.
std::optional<command_line> read_arguments(std::string_view command,
                                           const std::vector<std::string>& words,
                                           std::string& fault) {
    command_line line;
    bool options_ended = false;
    const bool has_output = command == "import" || command == "export";
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Only the first "--" is swallowed. After it `options_ended` switches off the option
        // branches, so a file named "-x" can be given as "-- -x".
        if (!options_ended && word == "--") {
            options_ended = true;
        } else if (!options_ended && (word == "--help" || word == "-h")) {
            // Reading goes on after this, so a wrong word later in the line is still reported
            // instead of the help.
            line.help = true;
        } else if (!options_ended && command == "check" && word == "--strict") {
            line.strict = true;
        } else if (!options_ended && command == "export" && word == "--excel") {
            line.excel = true;
        } else if (!options_ended && command == "export" && word.starts_with("--format=")) {
            // 9 is the length of "--format="; the same goes for the 7 of "--wait=" and the 9 of
            // "--output=" below. The value itself is checked after the loop.
            line.format = word.substr(9);
        } else if (!options_ended && command != "import" && word.starts_with("--wait=")) {
            line.wait = wait_seconds(word.substr(7));
            // wait_seconds gives an empty optional for a bad number, which would otherwise look
            // the same as no --wait at all.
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
            // The next word is taken whatever it looks like, even with a leading '-', and the
            // index moves past it so that it is not read again as a file name.
            line.output = words[++i];
        } else if (!options_ended && has_output && word.starts_with("--output=")) {
            line.output = word.substr(9);
        } else if (!options_ended && has_output && word.starts_with("-o") && word.size() > 2) {
            // The joined form: "-otable.csv" gives "table.csv". The long "--output" cannot land
            // here, as its second character is '-' and not 'o'.
            line.output = word.substr(2);
        } else if (!options_ended && word.size() > 1 && word[0] == '-') {
            // A lone "-" is let through by the size test and becomes the file name, which
            // run_import takes for standard input.
            fault = "неизвестный параметр «" + word + "» команды " + std::string(command);
            return std::nullopt;
        } else if (line.file) {
            fault = "лишнее имя файла «" + word + "»";
            return std::nullopt;
        } else {
            line.file = word;
        }
    }
    // Reached by "--output=" or by -o followed by an empty word; without this test an empty path
    // would go on to the commands as a real name.
    if (line.output && line.output->empty()) {
        fault = "пустое имя файла после -o";
        return std::nullopt;
    }
    if (line.format && *line.format != "csv" && *line.format != "xlsx" && *line.format != "ods") {
        fault = "неизвестный вид таблицы «" + *line.format + "»: нужен csv, xlsx или ods";
        return std::nullopt;
    }
    return line;
}

// The extension of a file name, in lower case, without its dot ("" when it has none).
std::string extension_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/bol" has no extension, and neither has
    // "bol.", while "a.b/T.XLSX" gives "xlsx".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 == path.size()) {
        return {};
    }
    std::string extension = path.substr(dot + 1);
    for (char& byte : extension) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which the bytes of a Cyrillic name can be where char is signed.
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    }
    return extension;
}

// The extensions of tables this tool does not write: a file so named would not open as one.
bool is_foreign_extension(const std::string& extension) {
    // The comparison is exact, so the argument must already be in lower case, as extension_of
    // returns it.
    for (const char* foreign : {"xls", "xlsm", "xlsb", "xlt", "xltx", "fods", "ots", "odt", "pdf",
                                "doc", "docx", "rtf", "htm", "html", "xml", "json", "zip"}) {
        if (extension == foreign) {
            return true;
        }
    }
    return false;
}

// Settles the form of the table from the name, --format and --excel, and refuses combinations that
// contradict each other before export_table is called, so a usage error leaves the output file as
// it was.
int run_export(const command_line& line) {
    exchange::export_request request;
    request.record_file = line.file.value_or(exchange::default_record_file);
    request.output = line.output;
    request.wait = line.wait;
    // The output's name and its form never disagree: the name's extension chooses the form, and
    // --format may only say the same, or choose for a name without a known one.
    const std::string extension = line.output ? extension_of(*line.output) : std::string();
    if (is_foreign_extension(extension)) {
        return usage_error("в файл ." + extension +
                           " таблица не выгружается: назовите его .xlsx, .ods или .csv");
    }
    // A name with another extension, or with none, does not bind the form: "-o table.dat
    // --format=ods" passes, while "-o table.csv --format=ods" is refused just below.
    const bool named = extension == "xlsx" || extension == "ods" || extension == "csv";
    if (line.format && named && *line.format != extension) {
        return usage_error("--format=" + *line.format + ", а файл назван ." + extension +
                           ": имя файла должно говорить о его виде");
    }
    // --format comes first, then the extension, then CSV: "-o t.ods" alone gives ods, and neither
    // option gives csv on standard output.
    const std::string form = line.format ? *line.format : named ? extension : "csv";
    const bool workbook = form == "xlsx" || form == "ods";
    if (workbook && line.excel) {
        return usage_error("--excel — вид CSV, а выбрана книга " + form);
    }
    if (workbook && !line.output) {
        return usage_error("книга " + form + " пишется только в файл: укажите -o ФАЙЛ." + form);
    }
    // --excel needs looking at only once the workbooks are ruled out, because a workbook together
    // with --excel was refused above.
    request.format = form == "xlsx"  ? exchange::table_format::xlsx
                     : form == "ods" ? exchange::table_format::ods
                     : line.excel    ? exchange::table_format::excel_csv
                                     : exchange::table_format::csv;
    return exchange::export_table(request, std::cerr);
}

// Here `file` is the table to read and `output` the record file to fill, the reverse of export.
// The descriptor opened for a named table belongs to this function, which closes it after the
// import whatever code came back; standard input is left open.
int run_import(const command_line& line) {
    const std::string target = line.output.value_or(exchange::default_record_file);
    if (!line.file || *line.file == "-") {
        // Without this test a bare "import" typed at a terminal would sit waiting for input with
        // no word of explanation.
        if (::isatty(STDIN_FILENO) == 1) {
            return usage_error(
                "таблица ожидается на стандартном вводе или в файле, а не с терминала");
        }
        return exchange::import_table(STDIN_FILENO, "-", target, std::cerr);
    }
    const records::call_result opened = records::files().open(*line.file, O_RDONLY | O_CLOEXEC, 0);
    if (opened.failed()) {
        std::cerr << *line.file
                  << ": не удаётся открыть: " << exchange::reason_in_words(opened.error)
                  << std::endl;
        return exchange::exit_file_error;
    }
    const auto input = static_cast<int>(opened.value);
    const int code = exchange::import_table(input, *line.file, target, std::cerr);
    records::files().close(input);
    return code;
}

// A record file on a file system that keeps its locks inside one mount is refused: desks on
// other mounts would not see the tool's lock.
bool refused_lock_local(const std::string& record_file) {
    // An empty place means the file may be used. Otherwise the message is written here, and the
    // caller has only to return its exit code.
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

// Checks the words before any file: the command's name first, since read_arguments judges options
// by it, then the options, then the place of the record file, and only then is the command
// started. Its result is the exit status of the program.
int run(int argc, char** argv) {
    if (argc < 2) {
        return usage_error("не указана команда: export, import, restore или check");
    }
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h") {
        std::cout << help_text;
        return exchange::exit_success;
    }
    if (command == "--version" || command == "-V") {
        std::cout << program_name << ' ' << REGISTRATURA_VERSION << '\n'
                  << REGISTRATURA_COPYRIGHT << std::endl;
        return exchange::exit_success;
    }
    if (command != "export" && command != "import" && command != "restore" && command != "check") {
        return usage_error("неизвестная команда «" + std::string(command) + "»");
    }
    std::string fault;
    const std::optional<command_line> line =
        read_arguments(command, std::vector<std::string>(argv + 2, argv + argc), fault);
    if (!line) {
        return usage_error(fault);
    }
    // Help asked for after a command, as in "import --help", is answered before the record file's
    // place is looked at, so it works wherever that file lies.
    if (line->help) {
        std::cout << help_text;
        return exchange::exit_success;
    }
    const std::string file = line->file.value_or(exchange::default_record_file);
    // The check concerns the record file. For import that is the -o name, as its plain file name
    // is the table being read, which may lie anywhere.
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
    if (command == "restore") {
        return exchange::restore_file(file, std::cerr);
    }
    // Only import is left: the other names have returned above, and unknown ones were refused. A
    // new command needs its own branch before this line.
    return run_import(*line);
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the locale from the environment; character functions such as the std::tolower in
    // extension_of follow it from here on.
    std::setlocale(LC_ALL, "");
    // Has to come before the first input or output on the standard streams, as its effect later is
    // up to the implementation. Afterwards C stdio and the C++ streams no longer share their
    // order, so the two should not be mixed on one descriptor.
    std::ios::sync_with_stdio(false);
    // A named local, so that it lives until run has returned: a temporary would be gone before the
    // first message.
    const exchange::prefixed_lines messages(std::cerr, std::string(program_name) + ": ");
    return run(argc, argv);
}
