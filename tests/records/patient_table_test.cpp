#include "records/patient_table.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace records {
namespace {

bool is_zero(const patient_record& record) {
    return record == patient_record{};
}

patient_record marked(std::uint8_t mark) {
    patient_record record;
    record.bytes.fill(mark);
    return record;
}

TEST(PatientTable, SlotsAreNumberedFromOneAndAreDistinct) {
    patient_table table;
    table.slot(1) = marked(1);
    table.slot(2) = marked(2);
    table.slot(3) = marked(3);

    EXPECT_EQ(table.slot(1), marked(1));
    EXPECT_EQ(table.slot(2), marked(2));
    EXPECT_EQ(table.slot(3), marked(3));
    EXPECT_EQ(table.size(), 3);
}

TEST(PatientTable, RunOfSlotsStartsAtTheFirstNumberGiven) {
    patient_table table;
    for (std::int32_t k = 1; k <= 5; ++k) {
        table.slot(k) = marked(static_cast<std::uint8_t>(k));
    }
    const auto run = table.slots(2, 3);
    ASSERT_EQ(run.size(), 3u);
    EXPECT_EQ(&run[0], &table.slot(2));
    EXPECT_EQ(run[0], marked(2));
    EXPECT_EQ(run[2], marked(4));
}

TEST(PatientTable, EmptyTableGrowsToReachSlot30WithZeroSlots) {
    patient_table table;
    EXPECT_TRUE(is_zero(table.slot(30)));
    EXPECT_GE(table.size(), 30);
    for (std::int32_t k = 1; k <= 30; ++k) {
        EXPECT_TRUE(is_zero(table.slot(k))) << "slot " << k;
    }
}

TEST(PatientTable, GrowingKeepsWhatEarlierSlotsHold) {
    patient_table table;
    table.slot(5) = marked(0xA5);
    const auto run = table.slots(1, 2000);

    ASSERT_EQ(run.size(), 2000u);
    EXPECT_EQ(table.size(), 2000);
    EXPECT_EQ(run[4], marked(0xA5));
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (i != 4) {
            EXPECT_TRUE(is_zero(run[i])) << "slot " << i + 1;
        }
    }
}

TEST(PatientTable, EmptyRunDoesNotGrowTheTable) {
    patient_table table;
    EXPECT_TRUE(table.slots(7, 0).empty());
    EXPECT_EQ(table.size(), 0);
}

TEST(PatientTable, SlotZeroAndBelowAreRefused) {
    patient_table table;
    EXPECT_THROW(table.slot(0), std::out_of_range);
    EXPECT_THROW(table.slot(-1), std::out_of_range);
    EXPECT_THROW(table.slots(0, 1), std::out_of_range);
    EXPECT_THROW(table.slots(1, -1), std::out_of_range);
    EXPECT_EQ(table.size(), 0);
}

}  // namespace
}  // namespace records
