#pragma once
// A fresh directory that is the current directory for as long as the object lives, so a test
// works on its own "bol"; removed with everything in it afterwards.

#include <filesystem>

namespace testing_support {

class current_scratch_directory {
  public:
    current_scratch_directory();
    ~current_scratch_directory();
    current_scratch_directory(const current_scratch_directory&) = delete;
    current_scratch_directory& operator=(const current_scratch_directory&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    std::filesystem::path home_;
    std::filesystem::path path_;
};

}  // namespace testing_support
