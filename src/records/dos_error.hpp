#pragma once
// The one translation of an operating-system error into the program's exit codes, which use
// DOS error numbers.

namespace records {

enum class file_access { open, read, write, other };

// ENOENT 2, ENOTDIR 3, EMFILE/ENFILE 4, EACCES/EPERM/EISDIR 5, EBADF 6, EROFS 150,
// ENXIO/ENODEV and a lost network (ESTALE, ENOTCONN, ETIMEDOUT, EHOSTDOWN, ENETDOWN,
// ENETUNREACH) 152, EIO 161 on a read and 160 otherwise, ENOSPC/EFBIG/EDQUOT 101 on a write,
// anything else 162.
int dos_error_code(int errno_value, file_access access) noexcept;

}  // namespace records
