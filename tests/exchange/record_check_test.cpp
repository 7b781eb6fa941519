/*
 * Checks the findings that record_check reports about damaged records in the 155-byte format.
 * findings_of runs whole records and then the length of a cut last record through one checker and
 * collects the lines it hands to its callback. The damage cases put one bad record between two
 * sound ones and compare the lines with and without strict checking. The last tests cover how
 * records are numbered at the end of a file and across several calls.
 */
#include "exchange/record_check.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "record_samples.hpp"
#include "text/cp866.hpp"

namespace exchange {
namespace {

using namespace text::literals;
using testing::patient;

std::vector<std::string> findings_of(const std::vector<records::patient_record>& records,
                                     std::size_t tail, bool strict) {
    // A tail of 0 bytes means that the file ends with a whole record. The tail is given after the
    // records because its number follows theirs, and the checker's own count must agree with the
    // lines delivered.
    std::vector<std::string> findings;
    record_check check(strict, [&](std::string_view line) { findings.emplace_back(line); });
    check.check(records);
    check.check_tail(tail);
    EXPECT_EQ(check.findings(), findings.size());
    return findings;
}

const records::patient_record sound = patient("Иванов"_cp866, 1950, 3, "грипп"_cp866);

// Takes the record by value, so the shared sample stays as it was and calls can be nested to
// damage several bytes.
records::patient_record with_byte(records::patient_record record, std::size_t offset,
                                  std::uint8_t value) {
    record.bytes[offset] = value;
    return record;
}

// An empty text and the lowest year and district are valid values. Strict checking passes too
// because patient() leaves the bytes behind the texts zero.
TEST(RecordCheck, SoundRecordsHaveNoFindingsEvenStrictly) {
    EXPECT_TRUE(findings_of({sound, patient("", -32768, -128, ""), sound}, 0, true).empty());
}

struct damage_case {
    const char* name;
    records::patient_record record;
    std::vector<std::string> findings;         // as the second record of three
    std::vector<std::string> strict_findings;  // the same with --strict
};

// GoogleTest finds this by its name and signature and shows the case name in messages instead of a
// dump of the struct's bytes.
void PrintTo(const damage_case& c, std::ostream* out) {
    *out << c.name;
}

class DamagedRecord : public ::testing::TestWithParam<damage_case> {};

// With the damage in second place, a finding must carry the number 2, and the sound neighbours
// must add none.
TEST_P(DamagedRecord, IsReportedByItsNumber) {
    const damage_case& row = GetParam();
    EXPECT_EQ(findings_of({sound, row.record, sound}, 0, false), row.findings);
    EXPECT_EQ(findings_of({sound, row.record, sound}, 0, true), row.strict_findings);
}

// Places in a text count from 1: in 88 A2 0D 0A the first control byte is at place 3. 0x7F and a
// zero byte within the length count as control bytes too. Behind the length, bytes matter to the
// strict check alone. "Иванов" leaves 100 - 6 = 94 such bytes. "грипп" leaves 50 - 5 = 45, from
// diagnosis_offset + 6 to diagnosis_offset + 50, because the length byte stands at the offset
// itself; the last case marks both ends of that range.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedRecord,
    ::testing::Values(
        damage_case{"name_length_above_maximum",
                    with_byte(patient(std::string(100, 'N'), 1, 1, ""), 0, 101),
                    {"запись 2: длина текста «Ф.И.О.» 101 больше 100"},
                    {"запись 2: длина текста «Ф.И.О.» 101 больше 100"}},
        damage_case{
            "diagnosis_length_above_maximum",
            with_byte(patient("", 1, 1, std::string(50, 'D')), records::diagnosis_offset, 255),
            {"запись 2: длина текста «диагноз» 255 больше 50"},
            {"запись 2: длина текста «диагноз» 255 больше 50"}},
        damage_case{"control_bytes_in_a_name",
                    patient(std::string("\x88\xA2\r\n\xA0\xAD", 6), 1, 1, ""),
                    {"запись 2: «Ф.И.О.»: управляющие байты (2), первый 0x0D на месте 3"},
                    {"запись 2: «Ф.И.О.»: управляющие байты (2), первый 0x0D на месте 3"}},
        damage_case{"nul_and_delete_in_a_diagnosis",
                    patient("", 1, 1, std::string("\x7F\0", 2)),
                    {"запись 2: «диагноз»: управляющие байты (2), первый 0x7F на месте 1"},
                    {"запись 2: «диагноз»: управляющие байты (2), первый 0x7F на месте 1"}},
        damage_case{"control_byte_beyond_the_length_is_no_control_byte",
                    with_byte(sound, records::full_name_offset + 50, 0x0A),
                    {},
                    {"запись 2: «Ф.И.О.»: ненулевые байты за длиной текста (1 из 94)"}},
        damage_case{"old_text_beyond_the_length",
                    with_byte(with_byte(sound, records::diagnosis_offset + 50, 'x'),
                              records::diagnosis_offset + 6, 'y'),
                    {},
                    {"запись 2: «диагноз»: ненулевые байты за длиной текста (2 из 45)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// After two whole records the 90 leftover bytes are record 3; with no whole record a single byte
// is already record 1.
TEST(RecordCheck, PartialLastRecordIsNumberedAfterTheWholeOnes) {
    EXPECT_EQ(findings_of({sound, sound}, 90, false),
              std::vector<std::string>{"запись 3: неполная запись в конце файла: 90 байт из 155"});
    EXPECT_EQ(findings_of({}, 1, false),
              std::vector<std::string>{"запись 1: неполная запись в конце файла: 1 байт из 155"});
}

// The checker keeps its record count between calls: two records in the first piece make the second
// record of the next piece number 4. The finding arrives without a closing check_tail.
TEST(RecordCheck, NumbersContinueAcrossPiecesOfTheFile) {
    std::vector<std::string> findings;
    record_check check(false, [&](std::string_view line) { findings.emplace_back(line); });
    const records::patient_record damaged =
        with_byte(patient(std::string(100, 'N'), 1, 1, ""), 0, 200);
    check.check(std::vector{sound, sound});
    check.check(std::vector{sound, damaged});
    EXPECT_EQ(findings, std::vector<std::string>{"запись 4: длина текста «Ф.И.О.» 200 больше 100"});
}

}  // namespace
}  // namespace exchange
