#include "records/dos_error.hpp"

#include <cerrno>

namespace records {

int dos_error_code(int errno_value, file_access access) noexcept {
    switch (errno_value) {
        case ENOENT:
            return 2;
        case ENOTDIR:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EISDIR:
            return 5;
        case EBADF:
            return 6;
        case EROFS:
            return 150;
        case ENXIO:
        case ENODEV:
        // The storage of a network file system is gone: the drive is not ready.
        case ESTALE:
        case ENOTCONN:
        case ETIMEDOUT:
        case EHOSTDOWN:
        case ENETDOWN:
        case ENETUNREACH:
            return 152;
        case EIO:
            return access == file_access::read ? 161 : 160;
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
            // A disk or quota that fills up means the record was not written whole.
            return access == file_access::write ? 101 : 162;
        default:
            return 162;
    }
}

}  // namespace records
