/*
 * Checks a table that keeps a fixed window of records and finds the slot for a record number by
 * wrapping round, so that numbers a whole window apart share storage. slot() hands out references
 * into that storage, and run() gives its first slots as one contiguous range.
 */
#include "records/patient_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace records {
namespace {

patient_record marked(std::uint8_t mark) {
    patient_record record;
    record.bytes.fill(mark);
    return record;
}

bool is_zero(const patient_record& record) {
    return record == patient_record{};
}

TEST(PatientTable, SlotsAreNumberedFromOneAndAreDistinct) {
    patient_table table;
    table.slot(1) = marked(1);
    table.slot(2) = marked(2);
    table.slot(3) = marked(3);
    EXPECT_EQ(table.slot(1), marked(1));
    EXPECT_EQ(table.slot(2), marked(2));
    EXPECT_EQ(table.slot(3), marked(3));
}

TEST(PatientTable, UnusedSlotsHoldZeroBytes) {
    patient_table table;
    table.slot(2) = marked(2);
    EXPECT_TRUE(is_zero(table.slot(1)));
    EXPECT_TRUE(is_zero(table.slot(3)));
    EXPECT_TRUE(is_zero(table.slot(patient_table::window_records)));
}

TEST(PatientTable, RecordsBeyondTheWindowShareItsSlotsInTurn) {
    patient_table table;
    constexpr auto window = static_cast<std::int64_t>(patient_table::window_records);
    EXPECT_EQ(&table.slot(window + 1), &table.slot(1));
    EXPECT_EQ(&table.slot(3 * window + 7), &table.slot(7));
    // Numbers count from 1, so number n lands in slot (n - 1) % window + 1. 2^40 reaches the last
    // slot only if the window divides 2^40, so its size must be a power of two.
    EXPECT_EQ(&table.slot(std::int64_t{1} << 40), &table.slot(window));
    EXPECT_NE(&table.slot(window), &table.slot(window + 1));
}

TEST(PatientTable, RunStartsAtTheFirstSlotAndIsCutToTheWindow) {
    patient_table table;
    const auto run = table.run(3);
    ASSERT_EQ(run.size(), 3u);
    EXPECT_EQ(&run[0], &table.slot(1));
    EXPECT_EQ(&run[2], &table.slot(3));
    // A run never wraps: asking for two windows gives one.
    EXPECT_EQ(table.run(patient_table::window_records * 2).size(), patient_table::window_records);
    EXPECT_TRUE(table.run(0).empty());
}

}  // namespace
}  // namespace records
