/*
 * Checks the Russian text that stop::explanation returns for a run-time error code, the file or
 * folder that failed, its errno value and an extra note. The first test reads its codes from the
 * README, so a new row in that table is tested with no change here. The parameterized cases
 * compare whole texts, with the working directory put in where one is expected, and the last test
 * adds a note.
 */
#include "stop/error_explanation.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kind = stop::failure_subject::kind;

std::string current_directory() {
    char path[PATH_MAX];
    return ::getcwd(path, sizeof path) != nullptr ? path : "";
}

// std::getline drops the line feed and yields nothing after the last one, so "a\nb\n" and "a\nb"
// both give two lines; the final line feed needs a check of its own.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The run-time error codes of the README's table of exit codes: "| 106 | ... |", from 2 to 254
// (1, 64 and 255 are not run-time errors), not the rows of its table of source files.
std::set<int> readme_run_time_codes() {
    std::ifstream readme(REGISTRATURA_README);
    std::set<int> codes;
    for (std::string text; std::getline(readme, text);) {
        int code = 0;
        char end = 0;
        // A row counts only if its first cell holds a number alone: "| 106 | ..." gives code 106
        // and end '|'. The test for "| src/" is needed because %d reads a file number such as 0042
        // as the decimal 42, which is within the range.
        if (std::sscanf(text.c_str(), "| %d %c", &code, &end) == 2 && end == '|' && code >= 2 &&
            code <= 254 && code != 64 && text.find("| src/") == std::string::npos) {
            codes.insert(code);
        }
    }
    return codes;
}

// The first line for code 162, without its line feed, is the wording no other code may open with.
// It is worked out while the globals are initialized, so stop::explanation must not depend on
// anything main sets up.
const std::string generic =
    stop::explanation(162, {}, "").substr(0, stop::explanation(162, {}, "").find('\n'));

TEST(ErrorExplanation, EveryCodeTheReadmeListsHasOneOrTwoLinesOfItsOwnInRussian) {
    const std::set<int> codes = readme_run_time_codes();
    // Without a minimum, an unreadable README or a reformatted table would leave the loop nothing
    // to check, and the test would pass.
    ASSERT_GE(codes.size(), 14u) << "the README's table of exit codes was not found";
    for (const int code : codes) {
        SCOPED_TRACE(code);
        const std::string text = stop::explanation(code, {kind::file, "bol", 0}, "");
        const std::vector<std::string> lines = lines_of(text);
        ASSERT_GE(lines.size(), 1u);
        EXPECT_LE(lines.size(), 2u) << text;
        EXPECT_TRUE(text.ends_with('\n'));
        for (const std::string& line : lines) {
            EXPECT_TRUE(line.starts_with("registratura: ")) << line;
            // 0xD0 is the first UTF-8 byte of the Russian capitals and of the small letters а to
            // п, so one such letter in the line is enough.
            EXPECT_NE(line.find("\xD0"), std::string::npos) << "no Cyrillic in: " << line;
        }
        if (code != 162) {
            EXPECT_NE(lines.front(), generic) << "code " << code << " has no words of its own";
        }
    }
}

struct explanation_case {
    const char* name;
    int code;
    kind what;
    const char* subject;  // the file or folder
    // An errno value, or 0 for none; for code 5 and the file bol, EACCES and EISDIR lead to
    // different texts.
    int error;
    std::vector<std::string> lines;  // "DIR" stands for the current directory
};

// GoogleTest finds this through the namespace of the argument, so it must stay beside the type;
// otherwise a failure would print the struct's bytes.
void PrintTo(const explanation_case& row, std::ostream* out) {
    *out << row.name;
}

class Explanation : public testing::TestWithParam<explanation_case> {};

TEST_P(Explanation, SaysWhatHappenedAndWhatToDo) {
    const explanation_case& row = GetParam();
    std::string expected;
    for (std::string line : row.lines) {
        for (std::size_t at; (at = line.find("DIR")) != std::string::npos;) {
            line.replace(at, 3, current_directory());
        }
        expected += "registratura: " + line + "\n";
    }
    EXPECT_EQ(stop::explanation(row.code, {row.what, row.subject, row.error}, ""), expected);
}

// Starts in lower case and has no full stop because it is used both as a line of its own and after
// a semicolon in NotANumber.
const std::string saved = "записи, сохранённые до этого, остались в файле bol";

// The four rows with code 5 differ in the kind of subject or in errno, so the code alone cannot
// choose the text. The names become the endings of the test names and must be unique, made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, Explanation,
    testing::Values(
        explanation_case{"NoBol",
                         2,
                         kind::file,
                         "bol",
                         ENOENT,
                         {"в каталоге DIR нет файла bol: выберите 1, чтобы создать его, или "
                          "запустите программу в каталоге картотеки"}},
        explanation_case{"NotANumber",
                         106,
                         kind::none,
                         "",
                         0,
                         {"ответ — не целое число; " + saved,
                          "запустите программу снова и набирайте числа одними цифрами, например "
                          "1961"}},
        explanation_case{"NoSuchRecord",
                         100,
                         kind::none,
                         "",
                         0,
                         {"записи с таким номером нет: номера идут с 1 до последней записи списка "
                          "(пункт 2 меню)",
                          saved}},
        explanation_case{"FileNotWritable",
                         5,
                         kind::file,
                         "bol",
                         EACCES,
                         {"этому рабочему месту нельзя записывать в файл DIR/bol: попросите "
                          "администратора дать права на запись в него",
                          saved}},
        explanation_case{"FolderNotWritable",
                         5,
                         kind::folder,
                         ".",
                         EACCES,
                         {"этому рабочему месту нельзя создавать файлы в каталоге DIR, а без этого "
                          "изменение не сделать надёжно: попросите администратора дать права на "
                          "запись в этот каталог",
                          saved}},
        explanation_case{"BackupNotWritable",
                         5,
                         kind::backup,
                         "bol.bak",
                         EACCES,
                         {"этому рабочему месту нельзя сохранить прежнее содержимое картотеки в "
                          "DIR/bol.bak: попросите администратора дать права на запись в каталог "
                          "DIR",
                          "файл bol не изменён"}},
        explanation_case{"BackupDoesNotFit",
                         101,
                         kind::backup,
                         "bol.bak",
                         ENOSPC,
                         {"прежнее содержимое картотеки не поместилось в DIR/bol.bak: диск "
                          "заполнен (или исчерпана квота); освободите место на диске или "
                          "обратитесь к администратору",
                          "файл bol не изменён"}},
        explanation_case{"BolIsAFolder",
                         5,
                         kind::file,
                         "bol",
                         EISDIR,
                         {"DIR/bol — каталог, а не файл картотеки: запустите программу в каталоге "
                          "картотеки или обратитесь к администратору",
                          saved}}),
    [](const testing::TestParamInfo<explanation_case>& info) { return info.param.name; });

TEST(ErrorExplanation, ANoteIsALineOfItsOwnAfterTheExplanation) {
    const std::string text = stop::explanation(106, {}, "журнал изменения отложен в сторону");
    // The line feed at the start of the expected ending shows that the note begins a new line
    // instead of running on from the explanation.
    EXPECT_TRUE(text.ends_with("\nregistratura: журнал изменения отложен в сторону\n")) << text;
    EXPECT_EQ(lines_of(text).size(), 3u);
}

}  // namespace
