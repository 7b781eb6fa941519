// Sorting by name end to end: the order of code page 866 bytes, whole records moving with their
// names, the file's length kept, and the sorted listing on the screen.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/listing_screens.hpp"
#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"

namespace e2e {
namespace {

constexpr int sort_choice = 6;
using namespace testing_support::exit_codes;

// The name bytes of a record as stored, a damaged length read as the field's maximum.
std::string_view name_of(std::string_view record) {
    // The clamp keeps the view inside the name field: a length byte of 255 is read as 100, so the
    // view ends at byte 100 and takes in nothing of the fields behind it.
    const auto length = std::min<std::size_t>(static_cast<unsigned char>(record[0]), 100);
    // The view borrows the record's bytes, so the string behind it must outlive the view.
    return record.substr(1, length);
}

std::vector<std::string> records_of(std::string_view file) {
    std::vector<std::string> records;
    // A tail shorter than a record is dropped: 195 bytes give one record of 155, and the other 40
    // are left out.
    for (std::size_t at = 0; at + record_size <= file.size(); at += record_size) {
        records.emplace_back(file.substr(at, record_size));
    }
    return records;
}

// Puts the records end to end with nothing between them, so records_of() takes the result apart
// again into the same strings.
std::string joined(const std::vector<std::string>& records) {
    std::string file;
    for (const std::string& record : records) {
        file += record;
    }
    return file;
}

// The record with bytes behind its name's length that no field shows: whatever moves the
// record must move all 155 bytes.
std::string with_hidden_bytes(std::string record) {
    // The first byte behind the name: a length of 12 gives 13. The cast keeps a length byte above
    // 127 from turning negative and moving the start back over the name.
    const std::size_t name_end = 1 + static_cast<unsigned char>(record[0]);
    for (std::size_t at = name_end; at <= 100; ++at) {
        // The filling depends on its position, from 0x40 to 0x5F, so bytes that were shifted or
        // cleared on the way show up in the comparison; byte 13, for one, becomes 0x4D.
        record[at] = static_cast<char>(0x40 + at % 32);
    }
    return record;
}

// The plain tests use this fixture directly, and NameOrder and AlreadyInOrder inherit it. sorted()
// only writes the bytes and hands over to sorted_file(), which is called by itself where a test
// has to touch the file between the writing and the sorting.
class SortByNameTest : public program_test {
  protected:
    // Sorts a file with `bytes` through the whole dialogue and returns what the file holds then.
    std::string sorted(std::string_view bytes) {
        write_bol(bytes);
        return sorted_file();
    }

    // Sorts "bol" as it stands through the whole dialogue and returns what the file holds then.
    std::string sorted_file() {
        // The ASSERT macros return without a value and cannot stand in a function that returns a
        // string. A step that fails here is recorded, the later steps still run, and the test
        // fails whatever the file holds.
        EXPECT_TRUE(start_at_menu());
        choose(sort_choice);
        EXPECT_TRUE(wait_for_closing_prompt());
        EXPECT_TRUE(back_to_menu());
        EXPECT_TRUE(leave());
        return read_bol();
    }
};

TEST_F(SortByNameTest, MovesWholeRecordsWithTheirNamesAndListsTheSortedFile) {
    const std::vector<listed_record> in_file_order{
        {"Петров Пётр Петрович", 1950, 3, "грипп"},
        {"Иванова Анна Сергеевна", 1987, 12, "ангина"},
        {"Сидоров Олег", 2001, -1, "бронхит"},
    };
    // In code page 866 И is 0x88, П is 0x8F and С is 0x91, so the first two records change places
    // and the third stays. The two that move carry the hidden bytes.
    const std::string p = with_hidden_bytes(in_file_order[0].bytes());
    const std::string i = with_hidden_bytes(in_file_order[1].bytes());
    const std::string s = in_file_order[2].bytes();
    write_bol(p + i + s);
    ASSERT_TRUE(start_at_menu());
    choose(sort_choice);
    // Built from the listed fields, which know nothing of the hidden bytes: the screen has to look
    // as if those bytes were not there.
    const screen_picture expected =
        listing_at_closing_prompt({in_file_order[1], in_file_order[0], in_file_order[2]});
    ASSERT_TRUE(shows(expected, "the sorted listing and the closing prompt"));
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_TRUE(same_bytes(read_bol(), i + p + s));
}

struct order_case {
    // Also becomes part of the test's name through the generator passed to the suite, so it may
    // hold only ASCII letters, digits and underscores and must differ from row to row.
    const char* title;
    std::vector<std::string> names;  // in file order, UTF-8
    // Entry k tells which record of the file ends up at place k. For Ёлкин, Яковлев, Ёжиков the
    // list {1, 2, 0} means Яковлев, Ёжиков, Ёлкин. It needs one entry for each name, since the
    // test indexes it with the positions of the names.
    std::vector<int> sorted;         // the file positions (from 0) in their sorted order
    friend void PrintTo(const order_case& row, std::ostream* out) { *out << row.title; }
};

// Records that differ in every field but the name, so each one shows where it went.
std::string record_at(const std::vector<std::string>& names, int index) {
    // Index 0 gets the year 1901 and district 1, index 1 gets 1902 and 2, and so on, so records
    // with equal names can still be told apart. The district has to fit a signed byte, which
    // limits the index to 126.
    return patient(names[static_cast<std::size_t>(index)], static_cast<std::int16_t>(1901 + index),
                   static_cast<std::int8_t>(index + 1), "запись " + std::to_string(index));
}

class NameOrder : public SortByNameTest, public testing::WithParamInterface<order_case> {};

TEST_P(NameOrder, FollowsTheCodePage866Bytes) {
    const order_case& row = GetParam();
    std::string before;
    std::string expected;
    for (int index = 0; index < static_cast<int>(row.names.size()); ++index) {
        before += record_at(row.names, index);
        // The expected file is made of the same records as the first one, taken in the row's
        // order, so a name that moved without its other fields fails the comparison.
        expected += record_at(row.names, row.sorted[static_cast<std::size_t>(index)]);
    }
    EXPECT_TRUE(same_bytes(sorted(before), expected));
}

// The order follows from the bytes: digits and Latin letters lie below 0x80, А to Я at 0x80 to
// 0x9F, а to п at 0xA0 to 0xAF, р to я at 0xE0 to 0xEF, then Ё at 0xF0 and ё at 0xF1. Comparing
// them as signed characters would put Cyrillic before Latin, and the alphabet's own order would
// put Ё among the capitals.
INSTANTIATE_TEST_SUITE_P(
    Names, NameOrder,
    testing::Values(
        order_case{"CapitalYoAfterCapitalYa", {"Ёлкин", "Яковлев", "Ёжиков"}, {1, 2, 0}},
        order_case{"SmallLettersAfterEveryCapital",
                   {"абрамов", "Ярцев", "рыбин", "Борисов", "Юдин"},
                   {3, 4, 1, 0, 2}},
        order_case{"SmallYoAfterCapitalYoAfterSmallYa", {"ёжиков", "Ёжиков", "яшин"}, {2, 1, 0}},
        order_case{"DigitsAndLatinBeforeCyrillic",
                   {"Абаев", "Zorin", "adams", "7-я палата", "Яхин"},
                   {3, 1, 2, 0, 4}},
        order_case{"PrefixComesFirst", {"Иванова", "Иван", "Иванов", ""}, {3, 1, 2, 0}},
        order_case{"NoFoldingOfCase", {"иванов", "Иванов", "ИВАНОВ"}, {2, 1, 0}},
        order_case{"BlankBeforeLetters", {"Лиана", "Ли Ан"}, {1, 0}},
        order_case{"DifferenceAfterALongCommonPrefix",
                   {"Константинопольская я", "Константинопольская Я", "Константинопольская 7",
                    "Константинопольская", "Константинопольская ё"},
                   {3, 2, 1, 0, 4}},
        order_case{"EqualNamesKeepTheirFileOrder",
                   {"Петров", "Абаев", "Петров", "Петров", "Абаев"},
                   {1, 4, 0, 2, 3}}),
    [](const testing::TestParamInfo<order_case>& info) { return std::string(info.param.title); });

TEST_F(SortByNameTest, DamagedNameLengthComparesAsItsHundredCharacters) {
    // Read as 100 characters, the damaged name equals the whole one behind it and keeps its
    // place before it; read further, it would be the longer name and go after it.
    std::string damaged = record_bytes(std::string(100, 'M'), 1960, 5, cp866("грипп"));
    // Only the length byte changes after the record was built, so the hundred characters stay as
    // they were. The byte must also come out of the sort as 255, not corrected to 100.
    damaged[0] = static_cast<char>(255);
    const std::string whole = record_bytes(std::string(100, 'M'), 1970, 6, cp866("ангина"));
    const std::string first = patient("Abel", 1980, 7, "бронхит");
    // "Abel" has to move to the front, so the file really is rewritten, and the two equal names
    // must keep their order through that.
    EXPECT_TRUE(same_bytes(sorted(damaged + whole + first), first + damaged + whole));
}

struct unchanged_case {
    const char* title;
    std::string bytes;
    friend void PrintTo(const unchanged_case& row, std::ostream* out) { *out << row.title; }
};

class AlreadyInOrder : public SortByNameTest, public testing::WithParamInterface<unchanged_case> {};

// A file already in order is not written at all: the same file, its time of change untouched.
TEST_P(AlreadyInOrder, IsLeftUntouched) {
    const std::string& before = GetParam().bytes;
    write_bol(before);
    // The access time and the modification time are both set far in the past, so a write during
    // the test would give the file a clearly different time.
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (directory / "bol").c_str(), long_ago, 0), 0);
    struct stat old_status {};
    ASSERT_EQ(::stat((directory / "bol").c_str(), &old_status), 0);

    // sorted() would write the file anew and lose the times just set, hence sorted_file().
    EXPECT_TRUE(same_bytes(sorted_file(), before));

    struct stat new_status {};
    ASSERT_EQ(::stat((directory / "bol").c_str(), &new_status), 0);
    // The inode number gives away a new file renamed over the old one; the times below give away a
    // write into the old one.
    EXPECT_EQ(new_status.st_ino, old_status.st_ino) << "another file took the place of \"bol\"";
    EXPECT_EQ(new_status.st_mtim.tv_sec, old_status.st_mtim.tv_sec) << "\"bol\" was written";
    EXPECT_EQ(new_status.st_mtim.tv_nsec, old_status.st_mtim.tv_nsec) << "\"bol\" was written";
}

// 154 bytes are one short of a record, so that file holds nothing to sort. The filler 0x5A lies
// below every Cyrillic letter: a tail of 40 such bytes taken for a record would move to the front
// and not stay last.
INSTANTIATE_TEST_SUITE_P(
    Files, AlreadyInOrder,
    testing::Values(
        unchanged_case{"Empty", ""},
        unchanged_case{"OneRecord", with_hidden_bytes(patient("Яшин Лев", 1929, 1, "ушиб"))},
        unchanged_case{
            "OneRecordAndAPartialOne",
            with_hidden_bytes(patient("Яшин Лев", 1929, 1, "ушиб")) + std::string(40, '\x5A')},
        unchanged_case{"OnlyAPartialRecord", std::string(154, '\x7F')},
        unchanged_case{"ThreeRecordsAndAPartialOne", patient("Антонов", 1990, 2, "грипп") +
                                                         patient("Богданов", 1970, 3, "ангина") +
                                                         patient("Сидоров", 2001, 1, "ОРВИ") +
                                                         std::string(40, '\x5A')}),
    [](const testing::TestParamInfo<unchanged_case>& info) {
        return std::string(info.param.title);
    });

TEST_F(SortByNameTest, PartialLastRecordStaysBehindTheSortedRecords) {
    const std::string partial(40, '\x5A');
    const std::string c = patient("Сидоров", 2001, 1, "ОРВИ");
    const std::string a = patient("Антонов", 1990, 2, "грипп");
    const std::string b = patient("Богданов", 1970, 3, "ангина");
    EXPECT_TRUE(same_bytes(sorted(c + a + b + partial), a + b + c + partial));
}

// Random names over a small alphabet of bytes from every part of the order, mostly short, so
// that equal names and names that begin others are common.
std::vector<std::string> random_records(int count) {
    // cp866() turns each Cyrillic letter into one byte, so picking a single element of the string
    // picks a whole letter; in UTF-8 it would pick half of one.
    const std::string alphabet = " 7Zb" + cp866("АПЯапряЁё");
    // A fixed seed gives the same records in each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 generator(20240611);
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> short_length(0, 4);
    std::uniform_int_distribution<int> long_length(5, 100);
    // Drawn as int and narrowed later, because the standard does not allow this distribution for
    // 8-bit types.
    std::uniform_int_distribution<int> district(-128, 127);
    std::vector<std::string> records;
    // The index is stored as the year, a signed 16-bit number, so count must not go above 32768.
    for (int index = 0; index < count; ++index) {
        // Records 0, 10, 20 and so on get names of 5 to 100 characters, the others 0 to 4, the
        // empty name included.
        const int length = index % 10 == 0 ? long_length(generator) : short_length(generator);
        std::string name;
        for (int i = 0; i < length; ++i) {
            name += alphabet[letter(generator)];
        }
        // The year tells the file order of records with equal names.
        records.push_back(record_bytes(name, static_cast<std::int16_t>(index),
                                       static_cast<std::int8_t>(district(generator)),
                                       std::to_string(index)));
    }
    return records;
}

std::int16_t year_of(std::string_view record) {
    // The low byte comes first: 1999 is stored as 0xCF 0x07 and read as 0xCF | 0x700. Without the
    // unsigned casts 0xCF would be extended with ones and spoil the high byte.
    return static_cast<std::int16_t>(static_cast<unsigned char>(record[152]) |
                                     (static_cast<unsigned char>(record[153]) << 8));
}

TEST_F(SortByNameTest, TwoThousandRandomNamesComeOutSortedAndStable) {
    const std::vector<std::string> before = random_records(2000);
    const std::vector<std::string> after = records_of(sorted(joined(before)));
    ASSERT_EQ(after.size(), before.size());

    std::vector<std::string> before_set = before;
    std::vector<std::string> after_set = after;
    // Sorting copies of both lists by all their bytes leaves only the question whether they hold
    // the same records, each as many times as before. The copies keep the order of `after` for the
    // loop below.
    std::sort(before_set.begin(), before_set.end());
    std::sort(after_set.begin(), after_set.end());
    EXPECT_TRUE(before_set == after_set) << "the sorted file is not the same records";

    // std::string_view compares its characters as unsigned bytes, shorter prefix first.
    for (std::size_t i = 1; i < after.size(); ++i) {
        const std::string_view earlier = name_of(after[i - 1]);
        const std::string_view later = name_of(after[i]);
        ASSERT_LE(earlier, later) << "records " << i << " and " << i + 1 << " out of order";
        if (earlier == later) {
            // Years are file positions here and so never equal. If records 3 and 7 both have an
            // empty name, 3 has to come first.
            ASSERT_LT(year_of(after[i - 1]), year_of(after[i]))
                << "equal names at " << i << " and " << i + 1 << " left their file order";
        }
    }
}

TEST_F(SortByNameTest, CtrlCAtTheClosingPromptEndsWith255AfterTheFileIsSorted) {
    const std::string b = patient("Борисов", 1960, 1, "грипп");
    const std::string a = patient("Абрамов", 1970, 2, "ОРВИ");
    write_bol(b + a);
    ASSERT_TRUE(start_at_menu());
    choose(sort_choice);
    ASSERT_TRUE(wait_for_closing_prompt());
    // The prompt has been seen by now, so the key comes after the sort, and the file must already
    // be in order when the program ends.
    session->press_ctrl('C');
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    // Fifteen characters: the thirteen of the prompt's end and the ^C behind them.
    EXPECT_EQ(session->last_alternate_screen()->text_at(34, 23, 15), "нажмите enter^C");
    EXPECT_TRUE(terminal_restored(*session));
    EXPECT_TRUE(same_bytes(read_bol(), a + b));
}

TEST_F(SortByNameTest, MissingFileStopsWithCode2) {
    ASSERT_TRUE(start_at_menu());
    choose(sort_choice);
    ASSERT_TRUE(stopped_with(2, report_check::alone_on_screen));
    // The sort must not leave an empty register behind where there was none.
    EXPECT_FALSE(directory.exists("bol"));
}

TEST_F(SortByNameTest, FileThatMayNotBeWrittenStopsWithCode5AndStaysUnchanged) {
    // С (0x91) stands before А (0x80), so a sort that got through after all would change the bytes
    // compared at the end.
    const std::string before =
        patient("Сидоров", 2001, 1, "ОРВИ") + patient("Антонов", 1990, 2, "грипп");
    write_bol(before);
    // Mode 0444 does not hold root back, which is why the program is started as nobody.
    ASSERT_EQ(::chmod((directory / "bol").c_str(), 0444), 0);
    ASSERT_TRUE(start_at_menu(as_nobody()));
    choose(sort_choice);
    ASSERT_TRUE(stopped_with(5, report_check::alone_on_screen));
    EXPECT_TRUE(same_bytes(read_bol(), before));
}

}  // namespace
}  // namespace e2e
