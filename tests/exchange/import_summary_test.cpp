/*
 * Checks what the comparison of newly imported records with the backup of the old file counts and
 * says. The fixture writes the old records to "bol.bak", calls report_changes and hands back the
 * text it wrote, while the counts come out through a reference. Two tests call report_changes
 * directly, because they need a backup that is not there.
 */
#include "exchange/import_summary.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "record_samples.hpp"
#include "support/scratch_directory.hpp"
#include "text/cp866.hpp"

namespace exchange {
namespace {

using namespace text::literals;
using testing::file_image;
using testing::patient;

records::patient_record numbered(int number) {
    return patient(std::string("Больной "_cp866) + std::to_string(number), 1950, 1, "");
}

class ImportSummary : public ::testing::Test {
  protected:
    // The summary of `now` against a "bol.bak" of `before`.
    std::string summary(const std::vector<records::patient_record>& before, const record_batches& now,
                        change_counts& counts) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before report_changes opens the file by the same name.
        std::ofstream("bol.bak", std::ios::binary) << file_image(before);
        std::ostringstream errors;
        counts = report_changes(now, "bol.bak", static_cast<std::int64_t>(before.size()), errors);
        return errors.str();
    }

    testing_support::current_scratch_directory scratch_;
};

// Seven patients new and seven gone: the first five of each in file order, then how many more.
TEST_F(ImportSummary, NamesTheFirstFiveOfEachInFileOrderAndCountsTheRest) {
    // The names run from 1 to 7 and from 101 to 107 and share none, so no old patient can be taken
    // for a changed new one.
    std::vector<records::patient_record> before;
    std::vector<records::patient_record> now;
    for (int number = 1; number <= 7; ++number) {
        before.push_back(numbered(number));
        now.push_back(numbered(100 + number));
    }
    change_counts counts;
    const std::string said = summary(before, {now}, counts);
    EXPECT_EQ(counts.added, 7u);
    EXPECT_EQ(counts.gone, 7u);
    EXPECT_EQ(counts.changed, 0u);
    std::string expected =
        "по сравнению с прежним содержимым (bol.bak): новых 7, исчезнувших 7, "
        "изменённых 0, без изменений 0\n";
    for (int number = 101; number <= 105; ++number) {
        expected += "новый: Больной " + std::to_string(number) + ", 1950, участок 1\n";
    }
    expected += "… и ещё 2\n";
    for (int number = 1; number <= 5; ++number) {
        expected += "исчез: Больной " + std::to_string(number) + ", 1950, участок 1\n";
    }
    expected += "… и ещё 2\n";
    EXPECT_EQ(said, expected);
}

// Bytes behind a text's length are no part of the patient: such a record is unchanged.
TEST_F(ImportSummary, BytesBehindATextsLengthChangeNothing) {
    records::patient_record old_one = numbered(1);
    // "Больной 1" takes 9 bytes, so byte 90 lies far behind the text.
    old_one.bytes[90] = 0x55;  // inside the name field, beyond its length
    change_counts counts;
    summary({old_one}, {{numbered(1)}}, counts);
    EXPECT_EQ(counts.unchanged, 1u);
    EXPECT_EQ(counts.changed, 0u);
}

// The old record count of 0 decides here: "bol.bak" does not exist either, yet its absence is not
// mentioned, and the one new record still counts as added.
TEST_F(ImportSummary, SaysNothingWhenTheFileHeldNoRecord) {
    std::ostringstream errors;
    const change_counts counts = report_changes({{numbered(1)}}, "bol.bak", 0, errors);
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(counts.added, 1u);
}

// The count of 3 says there were old records to compare with, but the scratch directory holds no
// "bol.bak". The text after the file name is left open.
TEST_F(ImportSummary, AMissingBackupIsSaidAndTheImportStandsAsItIs) {
    std::ostringstream errors;
    report_changes({{numbered(1)}}, "bol.bak", 3, errors);
    EXPECT_TRUE(errors.str().starts_with("что изменилось, не узнать: bol.bak: ")) << errors.str();
}

}  // namespace
}  // namespace exchange
