#pragma once
// Scratch folders for tests: a fresh folder under the system's temporary directory, removed with
// everything in it when the object goes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class scratch_folder {
  public:
    enum class access {
        owner,  // as mkdtemp makes it
        // Open to every user, so that a program running as an unprivileged user can work in it
        // unless a test takes the rights away.
        everyone,
    };
    explicit scratch_folder(access who = access::owner);
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // Whole-file access by a name relative to the folder. read_file throws when the file cannot
    // be read, write_file when it cannot be written.
    void write_file(std::string_view name, std::string_view bytes) const;
    std::string read_file(std::string_view name) const;
    bool exists(std::string_view name) const;
    // The names in the folder, sorted.
    std::vector<std::string> names() const;

  private:
    std::filesystem::path path_;
};

// A scratch folder that is the current directory for as long as the object lives, so a test
// works on its own "bol".
class current_scratch_directory {
  public:
    current_scratch_directory();
    ~current_scratch_directory();
    current_scratch_directory(const current_scratch_directory&) = delete;
    current_scratch_directory& operator=(const current_scratch_directory&) = delete;

    const std::filesystem::path& path() const noexcept { return folder_.path(); }

  private:
    std::filesystem::path home_;
    scratch_folder folder_;
};

}  // namespace testing_support
