/*
 * Makes a uniquely named temporary directory, enters it, and on destruction goes back to the
 * directory recorded beforehand and deletes the tree.
 */
#include "support/scratch_directory.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace testing_support {

current_scratch_directory::current_scratch_directory() : home_(std::filesystem::current_path()) {
    std::string name =
        (std::filesystem::temp_directory_path() / "registratura-test-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = name;
    std::filesystem::current_path(path_);
}

current_scratch_directory::~current_scratch_directory() {
    std::error_code ignored;
    // Leaves before removing, so the process does not stay in a deleted directory; file system
    // errors are dropped, as a destructor must not throw.
    std::filesystem::current_path(home_, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
