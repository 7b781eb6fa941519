/*
 * Checks the Russian wording that reason_in_words() gives for system error numbers. A table fixes
 * the exact text for chosen errors, and a sweep over a range of numbers makes sure that no Latin
 * letters slip in.
 */
#include "exchange/file_messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <set>
#include <string>

namespace exchange {
namespace {

struct reason_case {
    int error;
    std::string words;
};

void PrintTo(const reason_case& c, std::ostream* out) {
    *out << "errno " << c.error << " (" << c.words << ")";
}

class ReasonInWords : public ::testing::TestWithParam<reason_case> {};

TEST_P(ReasonInWords, IsRussianForWhatAnOperatorMeets) {
    EXPECT_EQ(reason_in_words(GetParam().error), GetParam().words);
}

// Different errors may share one wording: EACCES and EPERM, or ENOTCONN and ETIMEDOUT. A number
// without words of its own is given in decimal, so 0x7FFF ends in 32767.
INSTANTIATE_TEST_SUITE_P(
    Errors, ReasonInWords,
    ::testing::Values(
        reason_case{ENOENT, "нет такого файла или папки"}, reason_case{EACCES, "нет прав доступа"},
        reason_case{EPERM, "нет прав доступа"}, reason_case{EISDIR, "это папка, а не файл"},
        reason_case{ENOTDIR, "часть пути — не папка"}, reason_case{ENOSPC, "на диске нет места"},
        reason_case{EDQUOT, "исчерпана дисковая квота"},
        reason_case{EROFS, "файловая система только для чтения"},
        reason_case{EIO, "ошибка ввода-вывода (неисправен диск или носитель)"},
        reason_case{EFBIG, "файл больше допустимого размера"},
        reason_case{ENOLCK, "файловая система не даёт блокировать файлы"},
        reason_case{ENOTCONN, "сетевое хранилище недоступно (нет связи с сервером)"},
        reason_case{ETIMEDOUT, "сетевое хранилище недоступно (нет связи с сервером)"},
        reason_case{0x7FFF, "системная ошибка номер 32767"}));

TEST(ReasonInWords, NoneIsTheLibrarysEnglish) {
    for (int error = 1; error < 134; ++error) {
        const std::string words = reason_in_words(error);
        // Cyrillic letters in UTF-8 consist of bytes from 0x80 up, so this byte search cannot
        // mistake them for Latin ones.
        EXPECT_EQ(words.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
                  std::string::npos)
            << error << ": " << words;
    }
}

}  // namespace
}  // namespace exchange
