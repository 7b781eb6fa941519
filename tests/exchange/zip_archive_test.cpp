/*
 * Writes ZIP archives through zip_archive onto a plain descriptor and reads them back with libzip,
 * an independent reader, to compare bytes, method and compressed size. Each test opens the
 * descriptor, adds parts whole or as ready deflate data, then calls close, where a failing part or
 * a failing write must surface as an exception. The test owns the descriptor and closes it itself.
 */
#include "exchange/zip_archive.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "exchange/deflate_pieces.hpp"
#include "exchange/record_files.hpp"
#include "support/scratch_directory.hpp"

namespace exchange {
namespace {

struct read_part {
    std::string bytes;
    int method = -1;
    std::uint64_t compressed_size = 0;
    // Stays empty when the part was read in full, so a test compares it with "" to tell an empty
    // part from a missing one.
    std::string failure;
};

// A part of the archive at `path` as libzip reads it back (which checks its CRC-32).
read_part part_of(const std::string& path, const char* name) {
    read_part part;
    int error = 0;
    // ZIP_CHECKCONS adds libzip's stricter consistency checks, so headers that disagree fail the
    // open here.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        part.failure = "not an archive: " + std::to_string(error);
        return part;
    }
    zip_stat_t status;
    zip_file_t* file = nullptr;
    // The order matters: `status` is filled before the part is opened, and `file` is non-null
    // whenever the else branch runs.
    if (zip_stat(archive, name, 0, &status) != 0 ||
        (file = zip_fopen(archive, name, 0)) == nullptr) {
        part.failure = std::string("no part ") + name;
    } else {
        part.method = status.comp_method;
        part.compressed_size = status.comp_size;
        part.bytes.resize(status.size);
        const zip_int64_t got = zip_fread(file, part.bytes.data(), part.bytes.size());
        // libzip compares the CRC-32 when it meets the end of the data, so one more byte is asked
        // for: 0 is a good end, -1 an error such as a wrong checksum, 1 a part longer than its
        // stated size.
        char past_the_end;
        if (got != static_cast<zip_int64_t>(part.bytes.size()) ||
            zip_fread(file, &past_the_end, 1) != 0) {
            part.failure =
                std::string("unreadable: ") + zip_error_strerror(zip_file_get_error(file));
        }
        zip_fclose(file);
    }
    zip_discard(archive);
    return part;
}

class ZipArchive : public ::testing::Test {
  protected:
    // EXPECT and not ASSERT, which needs a function returning void; after a failed open the caller
    // therefore gets -1.
    int create(const std::string& path) {
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(descriptor, 0) << std::strerror(errno);
        return descriptor;
    }

    // `text` as a part of raw deflate data made in two pieces (kept in `data`), handed over at
    // most `most` bytes a read.
    static deflated_part deflated(const std::string& text, std::string& data, std::size_t most) {
        // The cut counts bytes and may fall inside a two-byte Cyrillic letter, which deflate does
        // not mind.
        const std::size_t half = text.size() / 2;
        const deflated_piece first = deflate_piece(text.substr(0, half), false);
        const deflated_piece last = deflate_piece(text.substr(half), true);
        // The CRC depends on order, so the pieces are added in the order their bytes are joined.
        deflated_sum sum;
        sum.add(first);
        sum.add(last);
        data = first.bytes + last.bytes;
        deflated_part part;
        part.size = sum.size();
        part.compressed_size = sum.compressed_size();
        part.crc = sum.crc();
        // `data` is held by reference: the caller's string must stay alive and unchanged until the
        // archive has been closed.
        part.read = [&data, most](std::uint64_t offset, char* into, std::size_t room) {
            // With `most` 1000 and 2500 bytes of data, the reads give 1000, 1000 and 500 bytes,
            // then 0 at offset 2500.
            const std::size_t count =
                std::min({room, most, data.size() - static_cast<std::size_t>(offset)});
            std::memcpy(into, data.data() + offset, count);
            return count;
        };
        return part;
    }

    testing_support::current_scratch_directory scratch_;
};

// Over a million bytes; since deflate shrinks at most about 1032 to 1, even the compressed form
// exceeds the 1000 bytes one read hands over.
std::string long_text() {
    std::string text;
    for (int row = 0; row < 20000; ++row) {
        text += "<row r=\"" + std::to_string(row) + "\"><c t=\"inlineStr\"><is><t>Иванов " +
                std::to_string(row % 97) + "</t></is></c></row>";
    }
    return text;
}

TEST_F(ZipArchive, PartsWholeAndDeflatedAreReadBackAsTheyWereGiven) {
    const int descriptor = create("parts.zip");
    const std::string text = long_text();
    std::string data;
    {
        zip_archive archive(descriptor);
        archive.add("first.xml", "<first/>");
        archive.add_deflated("dir/long.xml", deflated(text, data, 1000));
        archive.add("last.xml", "");
        archive.close();
    }
    ::close(descriptor);
    const read_part first = part_of("parts.zip", "first.xml");
    EXPECT_EQ(first.failure, "");
    EXPECT_EQ(first.bytes, "<first/>");
    const read_part long_part = part_of("parts.zip", "dir/long.xml");
    EXPECT_EQ(long_part.failure, "");
    // A plain comparison keeps a failure from printing both long texts.
    EXPECT_TRUE(long_part.bytes == text) << "the deflated part came back otherwise";
    EXPECT_EQ(long_part.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(long_part.compressed_size, data.size());  // copied as it was, not compressed again
    EXPECT_EQ(part_of("parts.zip", "last.xml").failure, "");
}

TEST_F(ZipArchive, AFileThatHeldMoreIsCutToTheArchive) {
    {
        std::ofstream old("parts.zip", std::ios::binary);
        old << std::string(1 << 20, 'x');
    }
    // Opened without O_TRUNC, so the 1048576 old bytes are still there when the archive is
    // written. Left behind it, they would hide the end record that ZIP readers look for at the
    // tail.
    const int descriptor = ::open("parts.zip", O_RDWR | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    {
        zip_archive archive(descriptor);
        archive.add("only.xml", "<only/>");
        archive.close();
    }
    ::close(descriptor);
    EXPECT_LT(std::filesystem::file_size("parts.zip"), 1000u);
    EXPECT_EQ(part_of("parts.zip", "only.xml").bytes, "<only/>");
}

TEST_F(ZipArchive, APartThatCannotBeReadFailsTheArchiveWithItsOwnFailure) {
    const int descriptor = create("parts.zip");
    deflated_part part;
    part.size = 10;
    part.compressed_size = 10;
    // Throws on its first call, before a byte is handed over; the exception must leave close with
    // its type and message intact.
    part.read = [](std::uint64_t, char*, std::size_t) -> std::size_t {
        throw file_error("sheet", "не удаётся прочитать", EIO);
    };
    zip_archive archive(descriptor);
    archive.add("first.xml", "<first/>");
    archive.add_deflated("sheet.xml", std::move(part));
    try {
        archive.close();
        FAIL() << "written";
    } catch (const file_error& failure) {
        EXPECT_EQ(
            std::string(failure.what()),
            "sheet: не удаётся прочитать: ошибка ввода-вывода (неисправен диск или носитель)");
    }
    ::close(descriptor);
}

TEST_F(ZipArchive, AWriteThatFailsGivesTheSystemsReason) {
    // On Linux this device opens normally and answers each write with ENOSPC, a full disk without
    // filling one.
    const int descriptor = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    zip_archive archive(descriptor);
    archive.add("first.xml", "<first/>");
    try {
        archive.close();
        FAIL() << "written";
    } catch (const archive_write_failure& failure) {
        EXPECT_EQ(failure.error(), ENOSPC);
    }
    ::close(descriptor);
}

}  // namespace
}  // namespace exchange
