#pragma once
// The file an export writes (-o FILE), put in place only once it is whole: the table goes to a
// new file beside FILE (the records' new-file replacement), is synced and renamed over it, so a
// failed, killed or power-cut export leaves FILE as it was (a daily backup is never half a
// backup). A new FILE gets mode 0660 less the umask, as every file of patients' data does; an
// existing one keeps its mode (and, where this user may give it, its owner and group; where
// not even the group, the group's and others' bits go, so no other group may read it). A FILE
// that is not a regular file (a device, a FIFO) is written directly, and so is an existing FILE
// in a directory where this user may not create files; such a FILE is emptied only by the first
// write (or, for an empty table, by put_in_place), so an export that fails before it has
// anything to write leaves FILE as it was. Every call goes through the records' file port.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "records/file_replacement.hpp"

namespace exchange {

class output_file {
  public:
    // Opens the new file; throws file_error. The new file of an export that was killed is
    // removed first.
    explicit output_file(const std::string& path);
    ~output_file();  // removes the new file unless it was put in place
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Writes `bytes` behind what was written so far; throws file_error.
    void write(std::string_view bytes);

    // The file written, for a writer that needs offsets of its own (a zip archive): a regular
    // file, open for reading and writing, or a stream when not seekable().
    int descriptor() const noexcept { return descriptor_; }
    // Whether the file can be written at any offset (a regular file), as a zip archive needs.
    bool seekable() const noexcept { return seekable_; }
    // Whether the table goes straight into FILE rather than into a new file beside it; a writer
    // that would write through descriptor() must then make its table elsewhere first and hand
    // it over through write().
    bool written_directly() const noexcept { return !replacement_; }
    // The folder of FILE, for the scratch files of a workbook.
    const std::string& folder() const noexcept { return folder_; }
    const std::string& shown_path() const noexcept { return shown_path_; }

    // Syncs the new file and puts it in place of FILE; throws file_error.
    void put_in_place();

  private:
    void open_directly(int flags);
    void empty_if_not_yet();

    std::string shown_path_;  // as the user named it
    std::string target_;      // FILE with its symbolic links followed
    std::string folder_;
    std::unique_ptr<records::file_replacement> replacement_;  // none when written directly
    int descriptor_ = -1;
    bool seekable_ = true;
    std::int64_t written_ = 0;
    bool placed_ = false;
    bool emptied_ = true;  // false while a FILE written directly still holds its old bytes
};

}  // namespace exchange
