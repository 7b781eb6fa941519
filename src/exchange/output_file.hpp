#pragma once
// The file an export writes (-o FILE), put in place only once it is whole: the table goes to a
// new file beside FILE, is synced and renamed over it, so a failed or killed export leaves FILE
// as it was (a daily backup is never half a backup). A new FILE gets mode 0660 less the umask, as
// every file of patients' data does; an existing one keeps its mode (and, where this user may
// give it, its owner and group). A FILE that is not a regular file (a device, a FIFO) is written
// directly, and so is an existing FILE in a directory where this user may not create files.

#include <string>

namespace exchange {

class output_file {
  public:
    // Opens the new file; throws file_error.
    explicit output_file(const std::string& path);
    ~output_file();  // removes the new file unless it was put in place
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    int descriptor() const noexcept { return descriptor_; }
    // The name the bytes are written under: the new file, or FILE itself when written directly.
    const std::string& writing_path() const noexcept { return writing_path_; }
    // Whether the file can be written at any offset (a regular file), as a zip archive needs.
    bool seekable() const noexcept { return seekable_; }
    // The folder of FILE, for the temporary files of a workbook.
    const std::string& folder() const noexcept { return folder_; }

    // Syncs the new file and puts it in place of FILE; throws file_error.
    void put_in_place();

  private:
    std::string shown_path_;  // as the user named it
    std::string target_;      // FILE with its symbolic links followed
    std::string writing_path_;
    std::string folder_;
    int descriptor_ = -1;
    bool direct_ = false;
    bool seekable_ = true;
    bool placed_ = false;
};

}  // namespace exchange
