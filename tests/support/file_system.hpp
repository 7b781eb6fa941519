#pragma once
// What tests look at and set up on the file system: the names a directory holds, and a small
// tmpfs to run out of room on.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The names in `directory`, "." and ".." left out, sorted.
std::vector<std::string> names_in(const std::filesystem::path& directory);

// A tmpfs of `bytes` mounted at `at` (made if need be) for as long as the object lives; always
// unmounted, even while a program still works in it. Mounting needs root: mounted() says
// whether it was done, error() why not.
class small_tmpfs {
  public:
    small_tmpfs(const std::filesystem::path& at, std::size_t bytes);
    ~small_tmpfs();
    small_tmpfs(const small_tmpfs&) = delete;
    small_tmpfs& operator=(const small_tmpfs&) = delete;

    bool mounted() const noexcept { return mounted_; }
    int error() const noexcept { return error_; }
    // Remounts it read-only; false (errno set) when that fails.
    bool make_read_only() const;

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

}  // namespace testing_support
