// Control bytes inside the texts of a damaged file: CR, LF, BS and BEL are shown as their code
// page 866 glyphs like every other byte, so each record keeps its own row and nothing rings.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/listing_screens.hpp"
#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"

namespace e2e {
namespace {

constexpr int choice_list = 2;
constexpr int choice_delete = 4;

using StoredTextTest = program_test;

const std::string damaged_file = record_bytes("AB\rCD\nEF", 1950, 3, "x\by") +
                                 record_bytes("G\aH\b\b", 1960, 4, "\r\n") +
                                 patient("Ким", 1970, 5, "грипп");

// The same records as the listing shows them.
const std::vector<listed_record> shown_records = {
    {"AB♪CD◙EF", 1950, 3, "x◘y"},
    {"G•H◘◘", 1960, 4, "♪◙"},
    {"Ким", 1970, 5, "грипп"},
};

TEST_F(StoredTextTest, ListingShowsControlBytesAsGlyphsOneRowPerRecordAndRingsNothing) {
    write_bol(damaged_file);
    ASSERT_TRUE(start_at_menu());
    choose(choice_list);
    ASSERT_TRUE(shows(listing_at_closing_prompt(shown_records), "one row per record, glyphs"));
    EXPECT_EQ(session->received().find('\a'), std::string::npos) << "the bell rang";
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_EQ(read_bol(), damaged_file);
}

// The listing under a question keeps its rows too, so the number the operator counts is the
// record's: deleting number 2 removes the record shown second.
TEST_F(StoredTextTest, DeletionCountsTheRowsAsShown) {
    write_bol(damaged_file);
    ASSERT_TRUE(start_at_menu());
    choose(choice_delete);
    ASSERT_TRUE(shows(listing_with_question(shown_records, "какой номер удалить?"),
                      "the listing with the question under it"));
    session->type_line("2");
    ASSERT_TRUE(wait_for_closing_prompt());
    ASSERT_TRUE(back_to_menu());
    ASSERT_TRUE(leave());
    EXPECT_EQ(read_bol(),
              damaged_file.substr(0, record_size) + damaged_file.substr(2 * record_size));
}

}  // namespace
}  // namespace e2e
