/*
 * Copies programs into a temporary folder that other users can enter and remembers each copy by
 * the path it was asked for. The first request makes the folder, and each new program gets a
 * numbered subfolder in it. The map is both the cache and the source of the next number. A static
 * object holds all this, so its destructor removes the whole tree at a normal exit.
 */
#include "support/reachable_copy.hpp"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <system_error>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms open_to_all = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

class reachable_copies {
  public:
    reachable_copies() = default;
    reachable_copies(const reachable_copies&) = delete;
    reachable_copies& operator=(const reachable_copies&) = delete;
    ~reachable_copies() {
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }

    fs::path of(const fs::path& program) {
        if (const auto found = copies_.find(program); found != copies_.end()) {
            return found->second;
        }
        if (folder_.empty()) {
            std::string pattern = fs::temp_directory_path() / "registratura-test-program-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                throw std::system_error(errno, std::generic_category(),
                                        "creating a folder for a program's copy");
            }
            // Set only once mkdtemp has succeeded, so the destructor never tries to remove a
            // folder that was not made.
            folder_ = pattern;
            // mkdtemp creates the folder with mode 0700, which would keep other users out.
            fs::permissions(folder_, open_to_all);
        }
        // One subfolder per copy keeps each program's own file name.
        const fs::path subfolder = folder_ / std::to_string(copies_.size());
        fs::create_directory(subfolder);
        fs::permissions(subfolder, open_to_all);
        const fs::path copy = subfolder / program.filename();
        fs::copy_file(program, copy);
        fs::permissions(copy, open_to_all);
        return copies_.emplace(program, copy).first->second;
    }

  private:
    fs::path folder_;
    std::map<fs::path, fs::path> copies_;
};

}  // namespace

fs::path reachable_copy_of(const fs::path& program) {
    static reachable_copies copies;
    return copies.of(program);
}

}  // namespace testing_support
