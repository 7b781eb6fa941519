/*
 * Turns a stop code and the subject of a failed call into prefixed lines of Russian text, and
 * re-encodes such text for the locale. The code picks a pair of lines; for some codes a helper
 * looks further, at the kind, name or errno of the subject. The pair and the caller's note are
 * then joined in UTF-8, and conversion is a separate, last step. Nothing is kept between calls,
 * but the text depends on the current directory and the conversion on the locale in force.
 * Building the strings allocates, so a caller reporting lack of memory must expect an exception.
 */
#include "stop/error_explanation.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cwchar>

#include "text/utf8.hpp"

namespace stop {
namespace {

using kind = failure_subject::kind;

constexpr std::string_view prefix = "registratura: ";
constexpr std::string_view register_file = "bol";
constexpr std::string_view saved_so_far = "записи, сохранённые до этого, остались в файле bol";

// The buffer is copied into the returned string, so nothing points at it afterwards. On failure a
// name is shown relative: "bol" becomes "./bol".
std::string current_directory() {
    std::array<char, PATH_MAX> path{};
    if (::getcwd(path.data(), path.size()) == nullptr) {
        return ".";  // a folder removed meanwhile has no name left to give
    }
    return path.data();
}

// `name` with the current directory in front, as the operator finds it.
std::string shown_path(std::string_view name) {
    if (name.starts_with('/')) {
        return std::string(name);
    }
    const std::string directory = current_directory();
    // An empty name counts as the directory itself, so no path ends in a stray slash.
    if (name.empty() || name == ".") {
        return directory;
    }
    // The root directory already ends in a slash: "/" and "bol" give "/bol", while "/srv" and
    // "bol" give "/srv/bol".
    return directory + (directory.ends_with('/') ? "" : "/") + std::string(name);
}

// With kind::none the subject's name is ignored and bol in the current directory is named instead,
// so sentences built around a path always have one.
std::string subject_path(const failure_subject& subject) {
    return shown_path(subject.what == kind::none ? register_file : std::string_view(subject.name));
}

struct two_lines {
    std::string what;  // what happened, and what to do
    // An answer that gives only the first string keeps this default; one that gives {} as the
    // second gets an empty line, which add_line leaves out.
    std::string after = std::string(saved_so_far);
};

two_lines not_found(const failure_subject& subject) {
    // Only the bare name "bol" gets the advice to create the file; any other spelling or kind
    // takes the general answer below. The second line is emptied, as there is no bol whose saved
    // records could be mentioned.
    if (subject.what == kind::file && subject.name == register_file) {
        return {"в каталоге " + current_directory() +
                    " нет файла bol: выберите 1, чтобы создать его, или запустите программу в "
                    "каталоге картотеки",
                {}};
    }
    return {"не найден файл или каталог " + subject_path(subject) +
            ": запустите программу в каталоге картотеки"};
}

// One code covers several refusals, so the kind of subject decides whose rights the operator must
// ask for: the file's, the folder's or those needed for the backup.
two_lines access_denied(const failure_subject& subject) {
    const std::string path = subject_path(subject);
    switch (subject.what) {
        case kind::file:
            // EISDIR means that the name belongs to a directory, where asking for write permission
            // would not help.
            if (subject.error == EISDIR) {
                return {path +
                        " — каталог, а не файл картотеки: запустите программу в каталоге "
                        "картотеки или обратитесь к администратору"};
            }
            return {"этому рабочему месту нельзя записывать в файл " + path +
                    ": попросите администратора дать права на запись в него"};
        case kind::folder:
            return {"этому рабочему месту нельзя создавать файлы в каталоге " + path +
                    ", а без этого изменение не сделать надёжно: попросите администратора дать "
                    "права на запись в этот каталог"};
        // The rights needed are those of the directory, hence shown_path("."), and the second line
        // says that bol is unchanged instead of speaking of records saved earlier.
        case kind::backup:
            return {"этому рабочему месту нельзя сохранить прежнее содержимое картотеки в " + path +
                        ": попросите администратора дать права на запись в каталог " +
                        shown_path("."),
                    "файл bol не изменён"};
        // Without a subject it is unknown whether the file or its folder refused, so the wording
        // after the switch names both.
        case kind::none:
            break;
    }
    return {"этому рабочему месту нельзя записывать в файл " + path +
            " или в его каталог: обратитесь к администратору"};
}

two_lines write_incomplete(const failure_subject& subject) {
    // A full disk while the backup is written leaves bol as it was, so this case has its own
    // second line; any other subject keeps the default one.
    if (subject.what == kind::backup) {
        return {"прежнее содержимое картотеки не поместилось в " + subject_path(subject) +
                    ": диск заполнен (или исчерпана квота); освободите место на диске или "
                    "обратитесь к администратору",
                "файл bol не изменён"};
    }
    return {
        "запись не поместилась: диск заполнен (или достигнут предел размера файла, "
        "исчерпана квота); освободите место на диске или обратитесь к администратору"};
}

// Codes not listed here, such as code_general_failure (162), reach the general answer at the end,
// so every code gets some text.
two_lines explained(int code, const failure_subject& subject) {
    switch (code) {
        case 2:
            return not_found(subject);
        case 3:
            return {"путь к " + subject_path(subject) +
                    " проходит через файл, а не через каталог: запустите программу в каталоге "
                    "картотеки"};
        case 4:
            return {
                "открыто слишком много файлов: закройте лишние программы и запустите "
                "программу снова"};
        case 5:
            return access_denied(subject);
        case 6:
            return {
                "внутренняя ошибка работы с файлом bol: запустите программу снова; если "
                "ошибка повторится, перепишите сообщение и передайте его администратору"};
        case 8:
            return {
                "не хватило памяти (сортировке нужна в памяти вся картотека): закройте другие "
                "программы и запустите программу снова"};
        case 100:
            return {
                "записи с таким номером нет: номера идут с 1 до последней записи списка "
                "(пункт 2 меню)"};
        case 101:
            return write_incomplete(subject);
        case 106:
            // The saved-records text moves into the first line here, because the second is taken
            // by the advice on typing numbers.
            return {"ответ — не целое число; " + std::string(saved_so_far),
                    "запустите программу снова и набирайте числа одними цифрами, например 1961"};
        case 150:
            return {"диск с файлом " + subject_path(subject) +
                    " доступен только для чтения: изменить картотеку нельзя, обратитесь к "
                    "администратору"};
        case 152:
            return {"диск или сетевая папка с файлом " + subject_path(subject) +
                    " недоступны: проверьте подключение и запустите программу снова"};
        case 160:
            return {
                "сбой записи на диск (ошибка ввода-вывода): сообщите администратору, диск "
                "может быть неисправен"};
        case 161:
            return {
                "сбой чтения с диска (ошибка ввода-вывода): сообщите администратору, диск "
                "может быть неисправен"};
        default:
            break;
    }
    return {
        "непредвиденный сбой системы: запустите программу снова; если он повторится, "
        "перепишите сообщение целиком и передайте его администратору"};
}

// An empty line adds nothing, not even the prefix; this is how an emptied second line or an absent
// note disappears.
void add_line(std::string& to, std::string_view line) {
    if (!line.empty()) {
        to.append(prefix);
        to.append(line);
        to.push_back('\n');
    }
}

}  // namespace

// Code 2 for "bol" without a note gives one line, code 100 gives two, and a note adds one more at
// the end.
std::string explanation(int code, const failure_subject& subject, std::string_view note) {
    const two_lines lines = explained(code, subject);
    std::string text;
    add_line(text, lines.what);
    add_line(text, lines.after);
    add_line(text, note);
    return text;
}

std::string in_locale_encoding(std::string_view utf8) {
    std::string encoded;
    std::mbstate_t state{};
    std::array<char, MB_LEN_MAX> bytes{};
    std::size_t at = 0;
    while (at < utf8.size()) {
        const text::utf8::decoded next = text::utf8::decode(utf8.substr(at));
        at += next.size == 0 ? 1 : next.size;
        // Undecodable input is given the same value wcrtomb returns for a character the locale
        // lacks, so one branch handles both.
        const std::size_t length =
            next.size == 0
                ? static_cast<std::size_t>(-1)
                : std::wcrtomb(bytes.data(), static_cast<wchar_t>(next.character), &state);
        if (length == static_cast<std::size_t>(-1)) {
            encoded.push_back('?');
            // After a failed wcrtomb the shift state is unspecified, so the next character must
            // start from a fresh one.
            state = {};
        } else {
            encoded.append(bytes.data(), length);
        }
    }
    return encoded;
}

}  // namespace stop
