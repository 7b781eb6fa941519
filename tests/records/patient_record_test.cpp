/*
 * Pins down the byte layout of a patient record and the rules for its text fields and name order.
 * The tests fill a record with a known byte, call one setter, and then look both at the bytes it
 * should have changed and at the neighbours it should have left alone; numbers are also read back
 * from bytes placed by hand, so a setter and getter that are wrong in the same way cannot agree.
 * The text rules run over a table of both fields, and name_less is asked in both directions for
 * each pair.
 */
#include "records/patient_record.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace records {
namespace {

// Neither zero nor a length or letter that these tests store, so a byte overwritten by mistake
// stands out.
constexpr std::uint8_t filler = 0x55;

patient_record filled_with(std::uint8_t value) {
    patient_record record;
    record.bytes.fill(value);
    return record;
}

// Bytes [first, end) of the record all hold `value`.
::testing::AssertionResult bytes_are(const patient_record& record, std::size_t first,
                                     std::size_t end, std::uint8_t value) {
    // An empty range passes: for full_name, whose offset is 0, the check of the bytes before the
    // field looks at nothing.
    for (std::size_t i = first; i < end; ++i) {
        if (record.bytes[i] != value) {
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int{record.bytes[i]} << ", expected " << int{value};
        }
    }
    return ::testing::AssertionSuccess();
}

std::string patterned_text(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // The letters run from a to z and start again, so text that is shifted or cut at the wrong
        // place does not compare equal.
        text.push_back(static_cast<char>('a' + i % 26));
    }
    return text;
}

// One text field with its accessors, so each text rule is checked on both fields.
struct text_field {
    const char* name;
    // Where the length byte is; the text itself starts at offset + 1 and the field ends before
    // offset + 1 + max.
    std::size_t offset;
    std::size_t max;
    void (*store)(patient_record&, std::string_view) noexcept;
    std::string_view (*load)(const patient_record&) noexcept;
};

// With their length bytes the fields take bytes 0 to 100 and 101 to 151, which leaves 152 and 153
// for the birth year and 154 for the district.
const text_field text_fields[] = {
    {"full_name", 0, 100, set_full_name, full_name},
    {"diagnosis", 101, 50, set_diagnosis, diagnosis},
};

TEST(PatientRecord, BirthYearIsSignedLittleEndianAtBytes152And153) {
    struct year_case {
        std::int16_t year;
        std::uint8_t low;
        std::uint8_t high;
    };
    // The low byte comes first: 1950 is 0x079E, stored as 9E 07, and -1950 is 65536 - 1950 =
    // 0xF862 in two's complement, stored as 62 F8. The case 256 shows a swap of the two bytes, and
    // the last two cases are the ends of the 16-bit range.
    const year_case cases[] = {
        {1950, 0x9E, 0x07},  {0, 0x00, 0x00},     {256, 0x00, 0x01},    {-1, 0xFF, 0xFF},
        {-1950, 0x62, 0xF8}, {32767, 0xFF, 0x7F}, {-32768, 0x00, 0x80},
    };
    for (const year_case& c : cases) {
        SCOPED_TRACE(c.year);
        patient_record record = filled_with(filler);
        set_birth_year(record, c.year);
        EXPECT_EQ(record.bytes[152], c.low);
        EXPECT_EQ(record.bytes[153], c.high);
        EXPECT_TRUE(bytes_are(record, 0, 152, filler));
        EXPECT_EQ(record.bytes[154], filler);

        // Reading is checked from bytes set here and not by set_birth_year, so it does not depend
        // on the setter.
        patient_record from_disk = filled_with(filler);
        from_disk.bytes[152] = c.low;
        from_disk.bytes[153] = c.high;
        EXPECT_EQ(birth_year(from_disk), c.year);
    }
}

TEST(PatientRecord, DistrictIsSignedByteAt154) {
    struct district_case {
        std::int8_t district;
        std::uint8_t stored;
    };
    // Values below zero are two's complement: -1 is 0xFF and -128 is 0x80, which an unsigned
    // reading would turn into 255 and 128.
    const district_case cases[] = {
        {12, 0x0C}, {-1, 0xFF}, {0, 0x00}, {127, 0x7F}, {-128, 0x80},
    };
    for (const district_case& c : cases) {
        SCOPED_TRACE(int{c.district});
        patient_record record = filled_with(filler);
        set_district(record, c.district);
        EXPECT_EQ(record.bytes[154], c.stored);
        EXPECT_TRUE(bytes_are(record, 0, 154, filler));

        patient_record from_disk = filled_with(filler);
        from_disk.bytes[154] = c.stored;
        EXPECT_EQ(district(from_disk), c.district);
    }
}

TEST(PatientRecord, SixCharacterNameHoldsLengthAndItsCodePage866Bytes) {
    const std::string petrov = "\x8F\xA5\xE2\xE0\xAE\xA2";  // "Петров"
    patient_record record;
    set_full_name(record, petrov);

    EXPECT_EQ(record.bytes[0], 6);
    const std::uint8_t expected[] = {0x8F, 0xA5, 0xE2, 0xE0, 0xAE, 0xA2};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(record.bytes[1 + i], expected[i]) << "byte " << 1 + i;
    }
    EXPECT_EQ(full_name(record), petrov);
}

TEST(PatientRecord, DiagnosisLengthIsAtByte101AndItsTextFrom102) {
    const std::string flu = "\xA3\xE0\xA8\xAF\xAF";  // "грипп"
    patient_record record;
    set_diagnosis(record, flu);

    EXPECT_EQ(record.bytes[101], 5);
    // Five characters fill bytes 102 to 106; the end of the range, 107, is exclusive.
    EXPECT_EQ(std::string(record.bytes.begin() + 102, record.bytes.begin() + 107), flu);
    EXPECT_EQ(diagnosis(record), flu);
    // A new record starts as zero bytes, so the name field in front must still be all zero.
    EXPECT_TRUE(bytes_are(record, 0, 101, 0));
}

TEST(PatientRecord, TextLongerThanItsFieldIsCutToTheMaximum) {
    for (const text_field& field : text_fields) {
        SCOPED_TRACE(field.name);
        // 20 characters too many: 120 for the name, 70 for the diagnosis.
        const std::string text = patterned_text(field.max + 20);
        patient_record record = filled_with(filler);
        field.store(record, text);

        EXPECT_EQ(record.bytes[field.offset], field.max);
        EXPECT_EQ(field.load(record), std::string_view(text).substr(0, field.max));
        EXPECT_TRUE(bytes_are(record, 0, field.offset, filler));
        // For the diagnosis this range is 101 + 1 + 50 = 152 up to the record's end, so overlong
        // text must not spill into the birth year and district.
        EXPECT_TRUE(bytes_are(record, field.offset + 1 + field.max, record_size, filler));
    }
}

TEST(PatientRecord, TextOfExactlyTheMaximumIsKeptWhole) {
    for (const text_field& field : text_fields) {
        SCOPED_TRACE(field.name);
        const std::string text = patterned_text(field.max);
        patient_record record;
        field.store(record, text);
        EXPECT_EQ(record.bytes[field.offset], field.max);
        EXPECT_EQ(field.load(record), text);
    }
}

TEST(PatientRecord, StoringShorterTextZeroesRestOfFieldAndNothingElse) {
    for (const text_field& field : text_fields) {
        SCOPED_TRACE(field.name);
        patient_record record = filled_with(filler);
        field.store(record, "abc");

        EXPECT_EQ(record.bytes[field.offset], 3);
        EXPECT_EQ(field.load(record), "abc");
        // The length and "abc" take four bytes, so the zeroes must start at offset + 4 and replace
        // the filler up to the end of the field.
        EXPECT_TRUE(bytes_are(record, field.offset + 4, field.offset + 1 + field.max, 0));
        EXPECT_TRUE(bytes_are(record, 0, field.offset, filler));
        EXPECT_TRUE(bytes_are(record, field.offset + 1 + field.max, record_size, filler));
    }
}

TEST(PatientRecord, StoringEmptyTextClearsWholeField) {
    for (const text_field& field : text_fields) {
        SCOPED_TRACE(field.name);
        patient_record record = filled_with(filler);
        // A default string_view has a null data pointer, so this also covers storing from null
        // with length 0.
        field.store(record, std::string_view{});

        EXPECT_EQ(field.load(record), "");
        EXPECT_TRUE(bytes_are(record, field.offset, field.offset + 1 + field.max, 0));
        EXPECT_TRUE(bytes_are(record, field.offset + 1 + field.max, record_size, filler));
    }
}

TEST(PatientRecord, BytesBeyondTextLengthAreIgnoredWhenRead) {
    // Both fields are full of z behind the lengths set below, so a getter that ignored the length
    // byte would return more than asked for.
    patient_record record = filled_with('z');
    record.bytes[0] = 2;
    record.bytes[101] = 1;
    EXPECT_EQ(full_name(record), "zz");
    EXPECT_EQ(diagnosis(record), "z");
}

TEST(PatientRecord, DamagedLengthByteReadsAsFieldMaximum) {
    for (const text_field& field : text_fields) {
        // The first value is one more than the field can hold, 101 or 51; 255 is the largest a
        // byte can carry.
        for (const std::size_t damaged : {field.max + 1, std::size_t{200}, std::size_t{255}}) {
            SCOPED_TRACE(::testing::Message() << field.name << " length " << damaged);
            patient_record record;
            for (std::size_t i = 0; i < record_size; ++i) {
                // A record has fewer than 256 bytes, so each one gets its own value.
                record.bytes[i] = static_cast<std::uint8_t>(i);
            }
            record.bytes[field.offset] = static_cast<std::uint8_t>(damaged);

            const std::string_view text = field.load(record);
            ASSERT_EQ(text.size(), field.max);
            // The view must point into the record itself, just behind the length byte. Casting to
            // void pointers makes this a comparison of addresses between two different character
            // types.
            EXPECT_EQ(static_cast<const void*>(text.data()),
                      static_cast<const void*>(record.bytes.data() + field.offset + 1));
        }
    }
}

struct order_case {
    const char* label;
    std::string left;
    std::string right;
    // Expected results of name_less(left, right) and, below, of name_less(right, left); both false
    // means that the names are equal in order.
    bool left_first;
    bool right_first;
};

// A comparison through signed char would take 0x80 as -128 and put it before z, which is 122; the
// mixed ASCII and Cyrillic cases catch that.
TEST(NameOrder, ComparesCodePage866BytesAsUnsignedThenShorterFirst) {
    // Code page 866: capitals А..Я 0x80..0x9F, small а..п 0xA0..0xAF and р..я 0xE0..0xEF,
    // Ё 0xF0, ё 0xF1.
    const order_case cases[] = {
        {"Latin letters in byte order", "A", "B", true, false},
        {"digits before Latin", "9", "A", true, false},
        {"ASCII before Cyrillic (unsigned bytes)", "z", "\x80", true, false},
        {"capital before small", "\x9F", "\xA0", true, false},
        {"small а..п before small р..я", "\xAF", "\xE0", true, false},
        {"capital Я before small р", "\x9F", "\xE0", true, false},
        {"capital Я before capital Ё", "\x9F", "\xF0", true, false},
        {"small я before capital Ё", "\xEF", "\xF0", true, false},
        {"capital Ё before small ё", "\xF0", "\xF1", true, false},
        {"И before П", "\x88", "\x8F", true, false},
        {"first differing byte decides, not length", "\x81", "\x80\x80\x80", false, true},
        {"prefix comes first", "\x88\xA2\xA0\xAD", "\x88\xA2\xA0\xAD\xAE\xA2", true, false},
        {"blank before small а", "\x88\xA2\xA0\xAD\xAE\xA2 \x80", "\x88\xA2\xA0\xAD\xAE\xA2\xA0",
         true, false},
        {"equal names are not less", "\x88\xA2\xA0\xAD", "\x88\xA2\xA0\xAD", false, false},
        {"empty names are equal", "", "", false, false},
        {"empty name first", "", "\x80", true, false},
        {"zero byte does not end a name", std::string("A\0B", 3), std::string("A\0C", 3), true,
         false},
        {"high bytes in unsigned order", "\x7F", "\xFF", true, false},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(name_less(c.left, c.right), c.left_first);
        // The swapped call shows that the order is strict: no pair may be less in both directions,
        // and equal names are less in neither.
        EXPECT_EQ(name_less(c.right, c.left), c.right_first);
    }
}

}  // namespace
}  // namespace records
