// File listing (menu choice 2) end to end: the header and the rows as they stand on the screen,
// long files, damaged files, and the ways it stops.

#include <sys/stat.h>

#include <array>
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

constexpr int choice_list = 2;

using namespace testing_support::exit_codes;

// The console wait and the drawn picture both take this text. It has 13 characters, so starting at
// column 34 it leaves 33 blanks on its left and 34 on its right; the tests that read row 23 spell
// out those 33 blanks.
constexpr std::string_view closing_prompt = "нажмите enter";
constexpr place closing_prompt_place{34, 23};

// Every code page 866 byte as the character a PC screen shows for it, in UTF-8.
constexpr std::array<std::string_view, 256> glyphs{
    " ", "☺", "☻",  "♥",      "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",  "◄",
    "↕", "‼", "¶",  "§",      "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",
    "$", "%", "&",  "'",      "(", ")", "*", "+", ",", "-", ".", "/", "0", "1", "2", "3", "4",  "5",
    "6", "7", "8",  "9",      ":", ";", "<", "=", ">", "?", "@", "A", "B", "C", "D", "E", "F",  "G",
    "H", "I", "J",  "K",      "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X",  "Y",
    "Z", "[", "\\", "]",      "^", "_", "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j",  "k",
    "l", "m", "n",  "o",      "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}",
    "~", "⌂", "А",  "Б",      "В", "Г", "Д", "Е", "Ж", "З", "И", "Й", "К", "Л", "М", "Н", "О",  "П",
    "Р", "С", "Т",  "У",      "Ф", "Х", "Ц", "Ч", "Ш", "Щ", "Ъ", "Ы", "Ь", "Э", "Ю", "Я", "а",  "б",
    "в", "г", "д",  "е",      "ж", "з", "и", "й", "к", "л", "м", "н", "о", "п", "░", "▒", "▓",  "│",
    "┤", "╡", "╢",  "╖",      "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴", "┬", "├", "─",  "┼",
    "╞", "╟", "╚",  "╔",      "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓",  "╫",
    "╪", "┘", "┌",  "█",      "▄", "▌", "▐", "▀", "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш",  "щ",
    "ъ", "ы", "ь",  "э",      "ю", "я", "Ё", "ё", "Є", "є", "Ї", "ї", "Ў", "ў", "°", "∙", "·",  "√",
    "№", "¤", "■",  "\u00A0",
};

// The screen a listing should leave, built from the console's write rules: characters go
// rightwards and wrap after column 80, a line feed or wrap below row 25 scrolls, and carriage
// return, line feed, backspace and bell act instead of being shown, except in the texts read
// from the file, where every byte is shown.
class expected_screen {
  public:
    // Takes effect for cells placed from here on, and for the blanks a scroll brings in. Cells
    // already on the screen keep the colour they were placed with.
    void set_colour(int colour) { colour_ = colour; }
    // Both coordinates count from 1, and nothing checks them: a column outside 1 to 80 or a row
    // outside 1 to 25 would make the next place() index beyond the arrays.
    void go_to(int column, int row) {
        column_ = column;
        row_ = row;
    }

    // Takes code page 866, where one byte is one cell; UTF-8 text has to go through cp866() first,
    // or each Cyrillic letter would fill two cells.
    void write(std::string_view cp866_bytes) {
        for (const char byte : cp866_bytes) {
            put(static_cast<unsigned char>(byte));
        }
    }
    // Pads on the left up to the width but does not cut: "1950" in 11 columns gets 7 blanks, while
    // a longer text is written whole and pushes the rest of its row to the right.
    void write_right_aligned(std::string_view cp866_bytes, std::size_t width) {
        if (cp866_bytes.size() < width) {
            write(std::string(width - cp866_bytes.size(), ' '));
        }
        write(cp866_bytes);
    }
    // Differs from write_right_aligned() only in sending the text straight to place(). A stored
    // 0x0D therefore fills a cell with its glyph instead of moving the cursor to column 1, and the
    // padding, counted from the byte length, still comes out right.
    void write_stored_right_aligned(std::string_view cp866_bytes, std::size_t width) {
        if (cp866_bytes.size() < width) {
            write(std::string(width - cp866_bytes.size(), ' '));
        }
        for (const char byte : cp866_bytes) {
            place(static_cast<unsigned char>(byte));
        }
    }
    // Both bytes are needed, since a line feed alone keeps the column. After a row of exactly 80
    // columns the cursor has already wrapped to the next row, so this moves it one further and
    // leaves an empty row between records.
    void end_line() { write("\r\n"); }

    // Turns bytes into glyphs only here, so the writing methods can work on single bytes. The
    // cursor goes into the picture too; its column is within 1 to 80 because place() wraps as soon
    // as column 80 is filled.
    screen_picture picture() const {
        screen_picture shown(80, 25);
        for (int row = 1; row <= 25; ++row) {
            for (int column = 1; column <= 80; ++column) {
                const cell& source =
                    rows_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
                shown.put_text(column, row, glyphs[source.byte], source.colour);
            }
        }
        shown.set_cursor({column_, row_});
        return shown;
    }

  private:
    // An untouched cell is a blank in colour 7, the same colour that writing starts with.
    struct cell {
        unsigned char byte = ' ';
        int colour = 7;
    };
    using row_cells = std::array<cell, 80>;

    // The control bytes that act are sorted out here; every other byte, other control codes
    // included, ends in place() as a visible cell.
    void put(unsigned char byte) {
        switch (byte) {
            case '\r':
                column_ = 1;
                return;
            case '\n':
                line_feed();
                return;
            case '\b':
                // Moves without erasing, and stops at column 1 rather than going back to the row
                // above.
                column_ = std::max(1, column_ - 1);
                return;
            case '\a':
                return;
            default:
                place(byte);
        }
    }
    // Stores one cell whatever the byte is, then advances. This is the one way a byte from the
    // file reaches the screen, so file contents cannot steer the cursor.
    void place(unsigned char byte) {
        rows_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(column_ - 1)] =
            cell{byte, colour_};
        // The wrap happens at once and not on the next character: a byte put in column 80 of row 2
        // leaves the cursor at column 1 of row 3.
        if (++column_ > 80) {
            column_ = 1;
            line_feed();
        }
    }
    // Keeps the column, as the callers set it themselves: place() before the call, a written
    // "\r\n" through its carriage return.
    void line_feed() {
        if (row_ < 25) {
            ++row_;
            return;
        }
        // The rotation carries the old top row to the bottom, where the fill wipes it. Without the
        // fill, the text that scrolled off would reappear on row 25.
        std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
        rows_.back().fill(cell{' ', colour_});
    }

    // Indexed from 0 as [row - 1][column - 1], while column_ and row_ count from 1.
    std::array<row_cells, 25> rows_{};
    int column_ = 1;
    int row_ = 1;
    int colour_ = 7;
};

// The fields of a record as the listing takes them: each text cut to its field's maximum.
struct shown_fields {
    std::string name;
    std::string diagnosis;
    std::int16_t year;
    std::int8_t district;
};

// Reads the 155-byte layout: name length at 0, name from 1, diagnosis length at 101, diagnosis
// from 102, year at 152 with its low byte first, district at 154. The bytes 9E 07 give 0x079E, the
// year 1950. The view must hold a whole record, because the bytes are read without a bounds check.
shown_fields fields_of(std::string_view record) {
    // The cast to unsigned matters where char is signed: a length byte of 255 would otherwise turn
    // into -1, then a huge size.
    const auto byte_at = [&](std::size_t at) { return static_cast<unsigned char>(record[at]); };
    // A length byte of 255 counts as 100, so a damaged record shows its full name field and does
    // not run on into the diagnosis.
    const std::size_t name_length = std::min<std::size_t>(byte_at(0), 100);
    const std::size_t diagnosis_length = std::min<std::size_t>(byte_at(101), 50);
    return {std::string(record.substr(1, name_length)),
            std::string(record.substr(102, diagnosis_length)),
            static_cast<std::int16_t>(byte_at(152) | (byte_at(153) << 8)),
            static_cast<std::int8_t>(byte_at(154))};
}

// The screen at the closing prompt after listing the whole records of `bol`.
screen_picture listing_screen(std::string_view bol) {
    expected_screen screen;
    screen.set_colour(light_green);
    screen.write(cp866(listing_header));
    screen.end_line();
    // Steps by whole records: for 400 bytes it runs at 0 and 155 and stops at 310, where only 90
    // bytes remain.
    for (std::size_t at = 0; at + record_size <= bol.size(); at += record_size) {
        const shown_fields record = fields_of(bol.substr(at, record_size));
        screen.set_colour(yellow);
        // The widths 32, 11, 9 and 12 with four gaps of 4 add up to exactly 80. A record whose
        // texts fit their columns thus fills its row and wraps, and end_line() then adds the empty
        // row, which puts records on rows 2, 4, 6 and so on.
        screen.write_stored_right_aligned(record.name, 32);
        screen.write("    ");
        screen.write_right_aligned(std::to_string(record.year), 11);
        screen.write("    ");
        // std::to_string takes the int8_t as an int, so a district of 3 is written as the digit
        // and not as the character with code 3.
        screen.write_right_aligned(std::to_string(record.district), 9);
        screen.write("    ");
        screen.write_stored_right_aligned(record.diagnosis, 12);
        screen.write("    ");
        screen.end_line();
    }
    // The prompt goes to its fixed place however many rows were written, over whatever stands
    // there. No paging is modelled, so this picture suits lists that fit the screen, not the
    // 2000-record case.
    screen.set_colour(light_cyan);
    screen.go_to(closing_prompt_place.column, closing_prompt_place.row);
    screen.write(cp866(closing_prompt));
    return screen.picture();
}

class ListFileTest : public program_test {
  protected:
    // Lists `bol` from the menu and waits for the closing prompt.
    testing::AssertionResult list(std::string_view bol) {
        write_bol(bol);
        if (auto menu = start_at_menu(); !menu) {
            return menu;
        }
        choose(choice_list);
        return wait_for_closing_prompt(closing_prompt);
    }

    // Presses Enter at the closing prompt, waits for the menu alone, and leaves with code 0.
    testing::AssertionResult close_and_leave() {
        if (auto menu = back_to_menu(); !menu) {
            return menu;
        }
        return leave();
    }
};

// The expected screen is spelled out by hand instead of coming from listing_screen(), so this case
// also guards against a mistake in that model.
TEST_F(ListFileTest, KnownRecordIsShownCellByCellUnderTheGreenHeader) {
    ASSERT_TRUE(list(patient("Седов", 1950, 3, "рак!")));
    screen_picture expected(80, 25);
    expected.put_text(1, 1, listing_header, light_green);
    expected.put_text(1, 2,
                      std::string(27, ' ') + "Седов" + "    " + std::string(7, ' ') + "1950" +
                          "    " + std::string(8, ' ') + "3" + "    " + std::string(8, ' ') +
                          "рак!" + "    ",
                      yellow);
    put_closing_prompt(expected, closing_prompt);
    ASSERT_TRUE(shows(expected, "the header, one row and the prompt"));
    // The row fills all 80 columns, blanks included, in yellow.
    for (int column = 1; column <= 80; ++column) {
        EXPECT_EQ(session->cell(column, 2).foreground, yellow) << "column " << column;
    }
    EXPECT_EQ(session->cell(1, 1).foreground, light_green);
    // Column 76 is also the last column of the diagnosis field, which spans 65 to 76, so the
    // heading and the values end at the same edge.
    EXPECT_EQ(session->cell(76, 1).character, "з");
    EXPECT_EQ(session->row_text(3), "") << "the row is followed by an empty row";
    ASSERT_TRUE(close_and_leave());
}

TEST_F(ListFileTest, EmptyFileShowsTheHeaderAndThePromptAlone) {
    ASSERT_TRUE(list(""));
    screen_picture expected(80, 25);
    expected.put_text(1, 1, listing_header, light_green);
    put_closing_prompt(expected, closing_prompt);
    ASSERT_TRUE(shows(expected, "the header and the prompt"));
    EXPECT_EQ(read_bol(), "");
    ASSERT_TRUE(close_and_leave());
}

// The two field strings are written out with their padding, so the signs are checked independently
// of the conversion in fields_of().
struct number_case {
    const char* name;
    std::string record;
    const char* year_field;      // 11 columns from column 37
    const char* district_field;  // 9 columns from column 52
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const number_case& row, std::ostream* out) {
    *out << row.name;
}

class SignedNumbers : public ListFileTest, public testing::WithParamInterface<number_case> {};

TEST_P(SignedNumbers, AreListedWithTheirSign) {
    const number_case& row = GetParam();
    ASSERT_TRUE(list(row.record));
    ASSERT_TRUE(shows(listing_screen(row.record), "the row"));
    EXPECT_EQ(session->text_at(37, 2, 11), row.year_field);
    EXPECT_EQ(session->text_at(52, 2, 9), row.district_field);
}

// The cases reach both ends of the 16-bit year and the 8-bit district. Read as unsigned, the
// district byte FF would show 255 instead of -1.
INSTANTIATE_TEST_SUITE_P(
    Values, SignedNumbers,
    testing::Values(number_case{"DistrictByteFFIsMinus1", patient("Иов", 1950, -1, "ОРЗ"),
                                "       1950", "       -1"},
                    number_case{"NegativeYear", patient("Иов", -1950, 12, "ОРЗ"), "      -1950",
                                "       12"},
                    number_case{"SmallestValues", patient("Иов", -32768, -128, "ОРЗ"),
                                "     -32768", "     -128"},
                    number_case{"LargestValues", patient("Иов", 32767, 127, "ОРЗ"), "      32767",
                                "      127"}),
    [](const testing::TestParamInfo<number_case>& info) { return info.param.name; });

TEST_F(ListFileTest, NameLongerThan32PushesItsRowOntoTheNextScreenRow) {
    // 40 characters: the row is 88 columns wide, so its last 8 columns wrap to row 3.
    const std::string name = "Абвгдежзийклмнопрстуфхцчшщъыьэюя01234567";
    const std::string bol = patient(name, 1950, 3, "грипп") + patient("Ким", 1960, 4, "ОРЗ");
    ASSERT_TRUE(list(bol));
    ASSERT_TRUE(shows(listing_screen(bol), "a wrapped row and the row after it"));
    // The name takes columns 1 to 40 and the diagnosis field 73 to 84. "грипп" sits at the end of
    // that field, so its first letter lands in column 80 and the other four on row 3.
    EXPECT_EQ(session->text_at(1, 2, 40), name);
    EXPECT_EQ(session->text_at(41, 2, 15), "           1950");
    EXPECT_EQ(session->text_at(69, 2, 12), "           г");
    EXPECT_EQ(session->row_text(3), "рипп");
    EXPECT_EQ(session->cell(1, 3).foreground, yellow);
    // The next record starts on row 4, the row under the wrapped rest.
    EXPECT_EQ(session->text_at(30, 4, 3), "Ким");
    EXPECT_EQ(session->row_text(5), "");
}

TEST_F(ListFileTest, ElevenRecordsFillTheEvenRowsUpToRow22AndThePromptStandsUnderThem) {
    const std::string bol = numbered_patients(11);
    ASSERT_TRUE(list(bol));
    ASSERT_TRUE(shows(listing_screen(bol), "eleven rows"));
    EXPECT_EQ(session->row_text(1), listing_header) << "nothing has scrolled";
    for (int number = 1; number <= 11; ++number) {
        EXPECT_NE(session->row_text(2 * number).find("Пациент " + std::to_string(number)),
                  std::string::npos)
            << "record " << number << " on row " << 2 * number;
        // Row 23, below the eleventh record, is left out because the closing prompt stands there.
        if (number < 11) {
            EXPECT_EQ(session->row_text(2 * number + 1), "");
        }
    }
    EXPECT_EQ(session->row_text(23), std::string(33, ' ') + "нажмите enter");
}

TEST_F(ListFileTest, TwoThousandRecordsEndOnTheirLastPageWithTheClosingPromptUnderIt) {
    const std::string bol = numbered_patients(2000);
    ASSERT_TRUE(list(bol));
    // The last page holds eleven records, 1990 to 2000, on the even rows 2 to 22. Here the header
    // stays on row 1 and row 25 carries a status line, neither of which listing_screen() would
    // produce for this many records.
    ASSERT_TRUE(
        session->wait_for_row(25, "записи 1990-2000 из 2000  PgUp PgDn ↑ ↓ Home End, F3 - найти"));
    EXPECT_EQ(session->row_text(1), listing_header);
    EXPECT_NE(session->row_text(2).find("Пациент 1990"), std::string::npos);
    EXPECT_NE(session->row_text(22).find("Пациент 2000"), std::string::npos);
    EXPECT_EQ(session->row_text(23), std::string(33, ' ') + std::string(closing_prompt));
    EXPECT_EQ(read_bol(), bol);
    ASSERT_TRUE(close_and_leave());
}

TEST_F(ListFileTest, MissingFileStopsWith2BeforeTheHeader) {
    // Goes through the menu by hand, because list() would create the file first.
    ASSERT_TRUE(start_at_menu());
    choose(choice_list);
    ASSERT_TRUE(stopped_with(code_file_not_found, report_check::on_any_row));
    ASSERT_TRUE(session->last_alternate_screen().has_value());
    const screen_picture& last = *session->last_alternate_screen();
    // Neither heading may appear, which shows that the stop came before anything of the list was
    // written; the file must not have been created by the attempt either.
    EXPECT_FALSE(last.contains("Ф.И.О.")) << last.dump();
    EXPECT_FALSE(last.contains("диагноз")) << last.dump();
    EXPECT_FALSE(directory.exists("bol"));
}

TEST_F(ListFileTest, FileThatMayNotBeWrittenStopsWith5) {
    const std::string bol = patient("Иов", 1950, 3, "грипп");
    write_bol(bol);
    ::chmod((directory / "bol").c_str(), 0444);
    // Run as another user because mode bits do not hold root back. The file is readable to
    // everyone, so the refusal comes from the missing write permission.
    ASSERT_TRUE(start_at_menu(as_nobody()));
    choose(choice_list);
    ASSERT_TRUE(stopped_with(code_access_denied, report_check::on_any_row));
    EXPECT_EQ(read_bol(), bol);
}

TEST_F(ListFileTest, PartialLastRecordIsNotListed) {
    // Two records of 155 bytes and 90 bytes more. Were the rest listed, it would show up on row 6
    // with club signs, the glyph of byte 5.
    const std::string bol = numbered_patients(2) + std::string(90, '\x05');  // 400 bytes
    ASSERT_TRUE(list(bol));
    ASSERT_TRUE(shows(listing_screen(bol), "two rows"));
    EXPECT_NE(session->row_text(4).find("Пациент 2"), std::string::npos);
    EXPECT_EQ(session->row_text(6), "");
    EXPECT_EQ(read_bol(), bol);
    ASSERT_TRUE(close_and_leave());
}

TEST_F(ListFileTest, LengthBytesAboveTheMaximumShowTheWholeFieldAndNothingBeyondIt) {
    // Every character byte of both fields is a letter; the length bytes claim more.
    std::string damaged = record_bytes(std::string(100, '\x8D'), 1950, 3, std::string(50, '\xA4'));
    // Offsets 0 and 101 are the two length bytes; 255 and 200 exceed the field sizes of 100 and
    // 50.
    damaged[0] = static_cast<char>(255);
    damaged[101] = static_cast<char>(200);
    const std::string bol = damaged + patient("Ким", 1960, 4, "ОРЗ");
    ASSERT_TRUE(list(bol));
    ASSERT_TRUE(shows(listing_screen(bol), "the two records"));
    // 100 + 4 + 11 + 4 + 9 + 4 + 50 + 4 = 186 columns: rows 2 and 3 full, 26 columns of row 4.
    EXPECT_EQ(session->row_text(2), repeated("Н", 80));
    // Row 3 starts with the last 20 of the 100 name letters. The gaps and numbers bring it to
    // column 52, which leaves room for 28 of the 50 diagnosis letters; the other 22 go to row 4.
    EXPECT_EQ(session->row_text(3), repeated("Н", 20) + "    " + "       1950" + "    " +
                                        "        3" + "    " + repeated("д", 28));
    EXPECT_EQ(session->row_text(4), repeated("д", 22));
    EXPECT_NE(session->row_text(5).find("Ким"), std::string::npos);
    EXPECT_EQ(read_bol(), bol);
}

// The name literal is split before its last letter because a hex escape takes every hex digit that
// follows, and "c" is one. The name has 14 bytes, so it starts at column 19 of the 32-column
// field.
TEST_F(ListFileTest, ControlBytesInANameAreShownAsGlyphsWithoutUpsettingTheTerminal) {
    // Escape sequences, a control that moves no cursor, and DEL: each one cell.
    const std::string name =
        "\x1B[2J\x01\x1B]0;x\x1A\x7F\x1B"
        "c";
    const std::string bol = record_bytes(name, 1950, 3, "\x1B[31m");
    ASSERT_TRUE(list(bol));
    ASSERT_TRUE(shows(listing_screen(bol), "the row with its glyphs"));
    EXPECT_EQ(session->text_at(19, 2, 14), "←[2J☺←]0;x→⌂←c");
    EXPECT_EQ(session->text_at(65, 2, 16), "       ←[31m    ");
    EXPECT_EQ(session->cell(19, 2).foreground, yellow);
    EXPECT_EQ(session->row_text(1), listing_header) << "nothing cleared or moved";
    ASSERT_TRUE(close_and_leave());
    EXPECT_TRUE(terminal_restored(*session));
}

// If the return acted, "CD" would overwrite the start of the row. If the bell took no cell, its
// row would be 79 columns wide, would not wrap, and the next record would move up a row.
TEST_F(ListFileTest, CarriageReturnAndBellInANameAreShownAsGlyphs) {
    // Each control byte is one cell, so every record keeps its row and its row below.
    const std::string bol = record_bytes("AB\rCD", 1950, 3, "x") +
                            record_bytes("E\aF", 1960, 4, "y") + patient("Ким", 1970, 5, "z");
    ASSERT_TRUE(list(bol));
    ASSERT_TRUE(shows(listing_screen(bol), "the rows with the control bytes as glyphs"));
    EXPECT_EQ(session->text_at(28, 2, 5), "AB♪CD");
    EXPECT_EQ(session->text_at(30, 4, 3), "E•F");
    EXPECT_NE(session->row_text(6).find("Ким"), std::string::npos);
    EXPECT_EQ(session->row_text(7), "");
    ASSERT_TRUE(close_and_leave());
    EXPECT_TRUE(terminal_restored(*session));
}

TEST_F(ListFileTest, RandomBytesAreListedFieldByFieldAndLeaveTheFileAlone) {
    // The fixed seed repeats the same bytes on each run with the same standard library, so a
    // failing round can be reproduced.
    std::mt19937 random(20240611);
    // Drawn as int and cast afterwards, since the standard does not allow character types for this
    // distribution.
    std::uniform_int_distribution<int> any_byte(0, 255);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Nine whole records plus 0 to 154 bytes of a tenth, which must not be listed. A record
        // can be up to 186 columns wide and take three rows, so the nine can need 27 rows and make
        // the expected screen scroll.
        std::string bol(record_size * 9 + static_cast<std::size_t>(any_byte(random) % 155), '\0');
        for (char& byte : bol) {
            byte = static_cast<char>(any_byte(random));
        }
        ASSERT_TRUE(list(bol));
        ASSERT_TRUE(shows(listing_screen(bol), "the random records"));
        EXPECT_EQ(read_bol(), bol);
        // Each round starts the program anew through list(), so the current run has to end before
        // the next one; only then can the restored terminal be checked.
        ASSERT_TRUE(close_and_leave());
        EXPECT_TRUE(terminal_restored(*session));
    }
}

}  // namespace
}  // namespace e2e
