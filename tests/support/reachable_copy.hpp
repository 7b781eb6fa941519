#pragma once
// A program that a test runs as another user must be one that user may execute, yet the build
// folder may lie in a private checkout (a home folder of mode 0700, which nobody else may even
// enter). reachable_copy_of gives such a program's copy in a folder of this process's own under
// the temporary directory, open to every user, made at the first need and removed when the
// process ends. Each program is copied once per process.

#include <filesystem>

namespace testing_support {

std::filesystem::path reachable_copy_of(const std::filesystem::path& program);

}  // namespace testing_support
