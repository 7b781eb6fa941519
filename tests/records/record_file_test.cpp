/*
 * Tests the record file "bol" through its plain functions, which share one open file and one
 * current position: open_existing or create_empty comes first, then seeks, reads, writes and cuts,
 * then close_file. Tests usually lay down a byte image with put_file, work on it through those
 * functions, and compare records or the bytes left on disk. Failures end the process with a
 * run-time error code, so those cases run in death-test children, whose exit code and report are
 * both matched. A record is 155 bytes, and a shorter rest at the end does not count as one.
 */
#include "records/record_file.hpp"

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "records/patient_table.hpp"
#include "support/scratch_directory.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;
using file_bytes = std::vector<std::uint8_t>;

// A record whose bytes differ from those of every other seed's record.
patient_record patterned_record(int seed) {
    // Byte i is seed * 31 + i, cut to eight bits: seed 1 starts at 31, seed 9 at 279 - 256 = 23.
    // The bytes also change along the record, so a read that starts at a wrong offset shows up.
    patient_record record;
    for (std::size_t i = 0; i < record_size; ++i) {
        record.bytes[i] = static_cast<std::uint8_t>(seed * 31 + static_cast<int>(i));
    }
    return record;
}

// Seeds start at 1, so records[k] has seed k + 1. Tests that need a record not yet in the file
// take seeds 7 to 9, which stay clear of the short runs they are used with.
std::vector<patient_record> patterned_records(int count) {
    std::vector<patient_record> records;
    for (int seed = 1; seed <= count; ++seed) {
        records.push_back(patterned_record(seed));
    }
    return records;
}

file_bytes image_of(std::initializer_list<patient_record> records) {
    file_bytes image;
    for (const patient_record& record : records) {
        image.insert(image.end(), record.bytes.begin(), record.bytes.end());
    }
    return image;
}

// Takes the records from first up to but not including end, counted from 0; end must not exceed
// the vector's size, as nothing checks it. Equal bounds give an empty image.
file_bytes image_of(const std::vector<patient_record>& records, std::size_t first,
                    std::size_t end) {
    file_bytes image;
    for (std::size_t i = first; i < end; ++i) {
        image.insert(image.end(), records[i].bytes.begin(), records[i].bytes.end());
    }
    return image;
}

// Taking left by value lets it be extended and returned without touching the caller's bytes.
file_bytes operator+(file_bytes left, const file_bytes& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// Each test works on its own "bol" in a fresh directory, which is the current directory while
// the test runs.
class RecordFile : public ::testing::Test {
  protected:
    // Replaces whatever "bol" held, so a loop can lay down a fresh file each round. ASSERT_TRUE
    // needs a function returning void, and its failure leaves only this function, not the calling
    // test.
    static void put_file(const file_bytes& content) {
        std::ofstream out(record_file_name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()),
                  static_cast<std::streamsize>(content.size()));
        ASSERT_TRUE(out.good());
    }

    // A missing file reads as empty too, so an empty result alone does not prove that "bol"
    // exists.
    static file_bytes file_content() {
        std::ifstream in(record_file_name, std::ios::binary);
        return file_bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    testing_support::current_scratch_directory scratch_;
};

using RecordFileDeathTest = RecordFile;

// Death-test children join standard output to standard error, so the run-time error report
// (written to standard output), and the first words of its explanation after it, is what the
// expected pattern is matched against.
template <typename Operation>
void with_report_on_stderr(Operation operation) {
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // The operation is expected to end the process itself; if it returned, the death test would
    // fail because the child did not exit.
    operation();
}

// The whole report for `code`, at any place.
std::string report_of(int code) {
    // Codes are printed with at least three digits, so 2 becomes "002"; the buffer has room for
    // those and the closing zero.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", code);
    // The leading ^ demands that nothing comes before the report. The place is left open as two
    // groups of four hexadecimal digits, since only ReportNamesTheCallersPlace pins it down.
    return std::string("^Runtime error ") + digits +
           " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\nregistratura: ";
}

// The two ways of opening "bol", each as a plain function.
struct opening {
    const char* name;
    void (*open_file)();
};
// The lambdas are needed because open_existing has parameters with defaults, so its own address
// would not fit a pointer to a function without parameters.
const opening openings[] = {
    {"open_existing", [] { open_existing(); }},
    {"create_empty", [] { create_empty(); }},
};

// Drops root, who may write any file, in a death-test child.
void become_unprivileged() {
    constexpr gid_t nogroup = 65534;
    constexpr uid_t nobody = 65534;
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. The caller must therefore start with the right to do all three.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0) {
        // No test expects 77, so a child that could not drop its rights fails the test instead of
        // passing as root.
        std::_Exit(77);
    }
}

// The sizes sit on both sides of the 155-byte borders: 309 bytes are one record and 154 over, 400
// are two and 90 over.
TEST_F(RecordFile, RecordCountIsWholeRecordsRoundedDown) {
    struct count_case {
        std::size_t file_size;
        std::int32_t count;
    };
    const count_case cases[] = {{0, 0}, {154, 0}, {155, 1}, {309, 1}, {310, 2}, {400, 2}};
    for (const count_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.file_size << " bytes");
        put_file(file_bytes(c.file_size, 0x11));
        open_existing();
        EXPECT_EQ(record_count(), c.count);
        close_file();
    }
}

// Counting must not leave the position at the end of the file, or the read that follows would find
// nothing.
TEST_F(RecordFile, CountRightAfterOpeningThenReadGivesRecordOne) {
    const auto records = patterned_records(3);
    put_file(image_of(records, 0, 3));
    open_existing();
    EXPECT_EQ(record_count(), 3);
    EXPECT_EQ(read_record(), records[0]);
    close_file();
}

TEST_F(RecordFile, RecordCountLeavesPositionAlone) {
    const auto records = patterned_records(3);
    put_file(image_of(records, 0, 3));
    open_existing();
    seek_record(2);
    EXPECT_EQ(record_count(), 3);
    EXPECT_EQ(read_record(), records[2]);
    close_file();
}

// The order 2, 0, 3, 1 never asks for the record that would come next by itself, so a seek that
// did nothing would be noticed.
TEST_F(RecordFile, SeekThenReadGivesRecordAtThatPosition) {
    const auto records = patterned_records(4);
    put_file(image_of(records, 0, 4));
    open_existing();
    for (const std::int64_t position : {2, 0, 3, 1}) {
        SCOPED_TRACE(position);
        seek_record(position);
        EXPECT_EQ(read_record(), records[static_cast<std::size_t>(position)]);
    }
    close_file();
}

// After three writes the position stands at 3, so the seek to 0 is needed before reading back. The
// same opening serves both directions, and the file's bytes are compared as well once it is
// closed.
TEST_F(RecordFile, WrittenRecordsReadBackByteForByte) {
    const auto records = patterned_records(3);
    create_empty();
    for (const patient_record& record : records) {
        write_record(record);
    }
    EXPECT_EQ(record_count(), 3);
    seek_record(0);
    for (const patient_record& record : records) {
        EXPECT_EQ(read_record(), record);
    }
    close_file();
    EXPECT_EQ(file_content(), image_of(records, 0, 3));
}

// The count is also the position just after the last whole record: here 2, at byte 310, where the
// write adds bytes 310 to 464.
TEST_F(RecordFile, WriteAtEndExtendsFileByOneRecord) {
    const auto records = patterned_records(3);
    put_file(image_of(records, 0, 2));
    open_existing();
    seek_record(record_count());
    write_record(records[2]);
    EXPECT_EQ(record_count(), 3);
    close_file();
    EXPECT_EQ(file_content(), image_of(records, 0, 3));
}

TEST_F(RecordFile, WriteOverRecordReplacesOnlyItsBytes) {
    const auto records = patterned_records(3);
    const patient_record replacement = patterned_record(9);
    put_file(image_of(records, 0, 3));
    open_existing();
    seek_record(1);
    write_record(replacement);
    EXPECT_EQ(record_count(), 3);
    close_file();
    EXPECT_EQ(file_content(), image_of({records[0], replacement, records[2]}));
}

// Records 1 and 2 are replaced by one seek and two writes; a position that stayed put would leave
// only the second write, in record 1.
TEST_F(RecordFile, EachWriteAdvancesOneRecord) {
    const auto records = patterned_records(4);
    const patient_record first = patterned_record(8);
    const patient_record second = patterned_record(9);
    put_file(image_of(records, 0, 4));
    open_existing();
    seek_record(1);
    write_record(first);
    write_record(second);
    close_file();
    EXPECT_EQ(file_content(), image_of({records[0], first, second, records[3]}));
}

// Two writes from position 0 cover bytes 0 to 309, and the 90 bytes from 310 on must survive, as
// writing never cuts the file.
TEST_F(RecordFile, PartialLastRecordIsKeptWhenWholeRecordsAreRewritten) {
    const file_bytes tail(90, 0x77);
    const patient_record first = patterned_record(8);
    const patient_record second = patterned_record(9);
    put_file(image_of(patterned_records(2), 0, 2) + tail);
    open_existing();
    ASSERT_EQ(record_count(), 2);
    write_record(first);
    write_record(second);
    close_file();
    EXPECT_EQ(file_content(), image_of({first, second}) + tail);
}

// Covers both ends: position 0 empties the file, and position 4, the count, cuts nothing.
TEST_F(RecordFile, TruncateHereEndsFileAtPosition) {
    const auto records = patterned_records(4);
    for (const std::int64_t position : {0, 1, 3, 4}) {
        SCOPED_TRACE(position);
        put_file(image_of(records, 0, 4));
        open_existing();
        seek_record(position);
        truncate_here();
        EXPECT_EQ(record_count(), position);
        close_file();
        EXPECT_EQ(file_content(), image_of(records, 0, static_cast<std::size_t>(position)));
    }
}

// The count of a 400-byte file is 2, so the cut falls at byte 310 and takes the 90 loose bytes
// with it.
TEST_F(RecordFile, TruncateAtWholeCountDropsPartialLastRecord) {
    const auto records = patterned_records(2);
    put_file(image_of(records, 0, 2) + file_bytes(90, 0x77));
    open_existing();
    seek_record(record_count());
    truncate_here();
    close_file();
    EXPECT_EQ(file_content(), image_of(records, 0, 2));
}

// The cut leaves the position where it was, so the next write becomes record 2 without another
// seek.
TEST_F(RecordFile, WriteAfterTruncateContinuesAtPosition) {
    const auto records = patterned_records(4);
    const patient_record last = patterned_record(9);
    put_file(image_of(records, 0, 4));
    open_existing();
    seek_record(2);
    truncate_here();
    write_record(last);
    close_file();
    EXPECT_EQ(file_content(), image_of({records[0], records[1], last}));
}

// Moving past the end does not grow the file; the position is only a place for a later read or
// write.
TEST_F(RecordFile, SeekPastEndIsAcceptedAndChangesNothing) {
    const file_bytes image = image_of(patterned_records(1), 0, 1);
    put_file(image);
    open_existing();
    seek_record(10);
    EXPECT_EQ(record_count(), 1);
    close_file();
    EXPECT_EQ(file_content(), image);
}

TEST_F(RecordFile, CreateEmptyCutsExistingFileToNothing) {
    put_file(image_of(patterned_records(2), 0, 2));
    create_empty();
    EXPECT_EQ(record_count(), 0);
    close_file();
    EXPECT_TRUE(file_content().empty());
}

TEST_F(RecordFile, CreateEmptyStartsAtFirstRecord) {
    const patient_record first = patterned_record(9);
    put_file(image_of(patterned_records(2), 0, 2));
    create_empty();
    write_record(first);
    close_file();
    EXPECT_EQ(file_content(), image_of({first}));
}

// A mask of 027 takes write from the group and everything from others, which leaves 0640. The mask
// belongs to the whole process, so it is put back before an assertion can leave the test.
TEST_F(RecordFile, CreateEmptyMakesNewFileWithModeLessUmask) {
    const mode_t previous = ::umask(027);
    create_empty();
    close_file();
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::stat(record_file_name, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

// A run moves the position by its whole length: three records from 1 leave it at 4, which the
// single read after it confirms.
TEST_F(RecordFile, ReadRecordsReadsRunFromPosition) {
    const auto records = patterned_records(5);
    put_file(image_of(records, 0, 5));
    open_existing();
    seek_record(1);
    std::array<patient_record, 3> run;
    read_records(run);
    const patient_record after_run = read_record();
    close_file();
    EXPECT_EQ(after_run, records[4]);
    EXPECT_EQ(run[0], records[1]);
    EXPECT_EQ(run[1], records[2]);
    EXPECT_EQ(run[2], records[3]);
}

// The run starts over record 1 and carries on past the end, growing the file from two records to
// four; the single write then lands at position 4 as the fifth.
TEST_F(RecordFile, WriteRecordsWritesRunAsConsecutiveRecords) {
    const auto records = patterned_records(2);
    const std::array<patient_record, 3> run{patterned_record(7), patterned_record(8),
                                            patterned_record(9)};
    put_file(image_of(records, 0, 2));
    open_existing();
    seek_record(1);
    write_records(run);
    write_record(records[1]);
    close_file();
    EXPECT_EQ(file_content(), image_of({records[0], run[0], run[1], run[2], records[1]}));
}

// The table numbers its slots from 1 while the file counts positions from 0, so slot k holds the
// record at position k - 1.
TEST_F(RecordFile, RecordKReadIntoTableLandsInSlotK) {
    const auto records = patterned_records(12);
    put_file(image_of(records, 0, 12));
    patient_table table;
    open_existing();
    const auto count = static_cast<std::int32_t>(record_count());
    read_records(table.run(static_cast<std::size_t>(count)));
    close_file();
    for (std::int32_t k = 1; k <= count; ++k) {
        EXPECT_EQ(table.slot(k), records[static_cast<std::size_t>(k - 1)]) << "record " << k;
    }
}

// A record that is only partly there counts as past the end: at position 2 a 400-byte file has 90
// of the 155 bytes needed. The seek itself is accepted, so the stop comes from the read.
TEST_F(RecordFileDeathTest, ReadingPastEndStopsWith100) {
    struct past_end_case {
        const char* label;
        std::size_t file_size;
        std::int64_t position;
    };
    const past_end_case cases[] = {
        {"empty file", 0, 0},
        {"just after the last record", 310, 2},
        {"partial last record", 400, 2},
        {"far past the end", 155, 10},
    };
    for (const past_end_case& c : cases) {
        SCOPED_TRACE(c.label);
        put_file(file_bytes(c.file_size, 0x22));
        const auto read_there = [&] {
            open_existing();
            seek_record(c.position);
            read_record();
        };
        EXPECT_EXIT(with_report_on_stderr(read_there), ::testing::ExitedWithCode(100),
                    report_of(100));
    }
}

// Reaches the partial record by reading on rather than by seeking, so the position kept by earlier
// reads is tested too.
TEST_F(RecordFileDeathTest, ThirdReadOf400ByteFileStopsWith100) {
    put_file(image_of(patterned_records(2), 0, 2) + file_bytes(90, 0x22));
    const auto read_three = [] {
        open_existing();
        read_record();
        read_record();
        read_record();
    };
    EXPECT_EXIT(with_report_on_stderr(read_three), ::testing::ExitedWithCode(100), report_of(100));
}

// A run is all or nothing: three records present do not satisfy a request for four.
TEST_F(RecordFileDeathTest, ReadingRunLongerThanFileStopsWith100) {
    put_file(image_of(patterned_records(3), 0, 3));
    const auto read_four = [] {
        std::array<patient_record, 4> run;
        open_existing();
        read_records(run);
    };
    EXPECT_EXIT(with_report_on_stderr(read_four), ::testing::ExitedWithCode(100), report_of(100));
}

TEST_F(RecordFileDeathTest, OpeningMissingFileStopsWith2) {
    EXPECT_EXIT(with_report_on_stderr([] { open_existing(); }), ::testing::ExitedWithCode(2),
                report_of(2));
}

// The first half of the reported place comes from the source file named, the second is the number
// passed with it in hexadecimal. Opening, reading and writing are each made to fail once, to show
// that the caller's place gets through by all three ways.
TEST_F(RecordFileDeathTest, ReportNamesTheCallersPlace) {
    const auto open_from_listing = [] {
        open_existing(lock_kind::shared, stop::source_place{"operations/list_file.cpp", 0x00A2});
    };
    EXPECT_EXIT(with_report_on_stderr(open_from_listing), ::testing::ExitedWithCode(2),
                "^Runtime error 002 at 0042:00A2\\.\r\nregistratura: ");

    // An empty file lets the opening succeed, so the report comes from the read.
    put_file({});
    const auto read_from_editing = [] {
        open_existing();
        read_record(stop::source_place{"operations/edit_record.cpp", 0x1234});
    };
    EXPECT_EXIT(with_report_on_stderr(read_from_editing), ::testing::ExitedWithCode(100),
                "^Runtime error 100 at 0043:1234\\.\r\nregistratura: ");

    // The old file has to go first, as a link cannot be made over an existing name.
    fs::remove(record_file_name);
    fs::create_symlink("/dev/full", record_file_name);
    const auto write_from_addition = [] {
        open_existing();
        write_record(patterned_record(1), stop::source_place{"operations/add_record.cpp", 0x0BCD});
    };
    EXPECT_EXIT(with_report_on_stderr(write_from_addition), ::testing::ExitedWithCode(101),
                "^Runtime error 101 at 0045:0BCD\\.\r\nregistratura: ");
}

TEST_F(RecordFileDeathTest, DirectoryNamedBolStopsWith5) {
    fs::create_directory(record_file_name);
    for (const opening& way : openings) {
        SCOPED_TRACE(way.name);
        EXPECT_EXIT(with_report_on_stderr(way.open_file), ::testing::ExitedWithCode(5),
                    report_of(5));
    }
}

TEST_F(RecordFileDeathTest, FileThatMayOnlyBeReadStopsWith5) {
    const file_bytes image = image_of(patterned_records(2), 0, 2);
    put_file(image);
    fs::permissions(record_file_name, fs::perms(0644));
    // The other user must be able to pass through the scratch directory, or the refusal would come
    // from there and not from the file's mode.
    fs::permissions(scratch_.path(), fs::perms(0755));
    for (const opening& way : openings) {
        SCOPED_TRACE(way.name);
        const auto open_as_other_user = [open_file = way.open_file] {
            become_unprivileged();
            // The file must be readable, so only the missing write permission can refuse it.
            if (::access(record_file_name, R_OK) != 0) {
                // Like 77, this code is expected nowhere, so a file that cannot even be read fails
                // the test rather than giving the right code for the wrong reason.
                std::_Exit(78);
            }
            open_file();
        };
        EXPECT_EXIT(with_report_on_stderr(open_as_other_user), ::testing::ExitedWithCode(5),
                    report_of(5));
    }
    // create_empty was among the refused openings, so this also shows that a refusal leaves the
    // contents uncut.
    EXPECT_EQ(file_content(), image);
}

// /dev/full can be opened, but writing to it fails with ENOSPC, which stands in for a disk without
// room.
TEST_F(RecordFileDeathTest, WriteToFullDeviceStopsWith101) {
    fs::create_symlink("/dev/full", record_file_name);
    const auto write_one = [] {
        open_existing();
        write_record(patterned_record(1));
    };
    EXPECT_EXIT(with_report_on_stderr(write_one), ::testing::ExitedWithCode(101), report_of(101));
}

// The limit is 2 * 155 + 50 = 360 bytes. The record at position 1 ends at byte 310 and fits; the
// next would end at 465, so at most its first 50 bytes can be written. The limit and the ignored
// signal are set in the child, and the parent then examines the file it left.
TEST_F(RecordFileDeathTest, WritePastFileSizeLimitStopsWith101AndKeepsWhatWasWritten) {
    const patient_record existing = patterned_record(1);
    const patient_record whole = patterned_record(2);
    const patient_record cut = patterned_record(3);
    constexpr rlim_t size_limit = 2 * record_size + 50;
    put_file(image_of({existing}));
    const auto write_two = [&] {
        // Ignored, SIGXFSZ lets the write fail with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{size_limit, size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::_Exit(77);
        }
        open_existing();
        seek_record(1);
        write_record(whole);
        write_record(cut);
    };
    EXPECT_EXIT(with_report_on_stderr(write_two), ::testing::ExitedWithCode(101), report_of(101));

    const file_bytes content = file_content();
    const file_bytes written = image_of({existing, whole});
    // Besides checking the size, this keeps the comparisons below from running past the end of
    // content, so it must stop the test when it fails.
    ASSERT_GE(content.size(), written.size());
    EXPECT_LE(content.size(), size_limit);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), content.begin()));
    // Anything beyond the two whole records must be the beginning of the cut one. That is between
    // 0 and 50 bytes, so the comparison stays inside its 155.
    EXPECT_TRUE(std::equal(content.begin() + static_cast<std::ptrdiff_t>(written.size()),
                           content.end(), cut.bytes.begin()));
    // Even with 50 loose bytes the file opens normally and still counts two records, since 360 /
    // 155 rounds down to 2.
    open_existing();
    EXPECT_EQ(record_count(), 2);
    close_file();
}

}  // namespace
}  // namespace records
