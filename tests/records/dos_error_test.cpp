/*
 * Checks the translation of an errno value, together with the kind of file access that met it,
 * into a DOS error number. One test walks a table of errno, access and expected number; the other
 * takes the errors of a full disk, which depend on the access most sharply. Both call the
 * translation directly with constants, so no file is touched and no real failure is needed.
 */
#include "records/dos_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace records {
namespace {

struct error_case {
    int errno_value;
    file_access access;
    int expected_code;
};

// Names the access for the trace of a failed row, since the enumerator itself would not print
// readably.
const char* access_name(file_access access) {
    switch (access) {
        case file_access::open:
            return "open";
        case file_access::read:
            return "read";
        case file_access::write:
            return "write";
        case file_access::other:
            return "other";
    }
    // Reached only by a value outside the enumerators; without it such a value would run off the
    // end of the function, which is undefined.
    return "?";
}

TEST(DosErrorCode, OperatingSystemErrorsBecomeDosNumbers) {
    // The access is part of the key: EIO gives 161 on a read but 160 on a write, while EBADF gives
    // 6 for each access listed.
    const error_case cases[] = {
        {ENOENT, file_access::open, 2},
        {ENOTDIR, file_access::open, 3},
        {EMFILE, file_access::open, 4},
        {ENFILE, file_access::open, 4},
        {EACCES, file_access::open, 5},
        {EPERM, file_access::open, 5},
        {EISDIR, file_access::open, 5},
        {EISDIR, file_access::read, 5},
        {EBADF, file_access::read, 6},
        {EBADF, file_access::write, 6},
        {EBADF, file_access::other, 6},
        {EROFS, file_access::open, 150},
        {EROFS, file_access::write, 150},
        {ENXIO, file_access::open, 152},
        {ENODEV, file_access::open, 152},
        {EIO, file_access::read, 161},
        {EIO, file_access::write, 160},
        {ENOSPC, file_access::write, 101},
        {EFBIG, file_access::write, 101},
        {EDQUOT, file_access::write, 101},
        {EINVAL, file_access::other, 162},
        {ESPIPE, file_access::read, 162},
        {ELOOP, file_access::open, 162},
        {ENAMETOOLONG, file_access::open, 162},
        // A network file system whose server or network is gone.
        {ESTALE, file_access::other, 152},
        {ESTALE, file_access::read, 152},
        {ENOTCONN, file_access::write, 152},
        {ETIMEDOUT, file_access::other, 152},
        {EHOSTDOWN, file_access::open, 152},
        {ENETDOWN, file_access::read, 152},
        {ENETUNREACH, file_access::write, 152},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << std::strerror(c.errno_value) << " on " << access_name(c.access));
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the trace
        // tells which row failed.
        EXPECT_EQ(dos_error_code(c.errno_value, c.access), c.expected_code);
    }
}

// Only a write can be "not written whole"; a full disk met while cutting the file is a
// general failure.
TEST(DosErrorCode, FullDiskOutsideAWriteIsGeneralFailure) {
    for (const int errno_value : {ENOSPC, EFBIG, EDQUOT}) {
        SCOPED_TRACE(std::strerror(errno_value));
        EXPECT_EQ(dos_error_code(errno_value, file_access::other), 162);
        EXPECT_EQ(dos_error_code(errno_value, file_access::open), 162);
    }
}

}  // namespace
}  // namespace records
