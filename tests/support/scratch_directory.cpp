/*
 * Gives a test a folder of its own under the temporary directory, with helpers to write, read and
 * list files in it, and removes it on destruction. A second class makes such a folder the
 * process's working directory and later goes back.
 */
#include "support/scratch_directory.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace testing_support {

namespace fs = std::filesystem;

scratch_folder::scratch_folder(access who) {
    // mkdtemp writes the chosen name over the X's in place, so it needs a modifiable string.
    std::string name = (fs::temp_directory_path() / "registratura-test-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "creating a scratch folder");
    }
    path_ = name;
    if (who == access::everyone) {
        fs::permissions(path_, fs::perms::all);
    }
}

scratch_folder::~scratch_folder() {
    std::error_code ignored;
    // A test may have taken the owner's rights away.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void scratch_folder::write_file(std::string_view name, std::string_view bytes) const {
    std::ofstream file(path_ / name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // This one check also catches a failed open or write, since the stream keeps its error state.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + (path_ / name).string());
    }
}

std::string scratch_folder::read_file(std::string_view name) const {
    std::ifstream file(path_ / name, std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + (path_ / name).string());
    }
    // Through the stream buffer in blocks: a character at a time takes seconds on a 31 MB file.
    std::ostringstream bytes;
    // An empty file sets the fail bit of `bytes`, but the result is still an empty string.
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

bool scratch_folder::exists(std::string_view name) const {
    return fs::exists(path_ / name);
}

std::vector<std::string> scratch_folder::names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

current_scratch_directory::current_scratch_directory() : home_(fs::current_path()) {
    fs::current_path(folder_.path());
}

current_scratch_directory::~current_scratch_directory() {
    std::error_code ignored;
    // This runs before folder_ is destroyed, so the process has left the folder when it is
    // removed.
    fs::current_path(home_, ignored);
}

}  // namespace testing_support
