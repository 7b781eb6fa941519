#pragma once
// A file port for tests that knows what a disk keeps through a power cut.
//
// Every call goes on to the operating system, so the program runs as it always does. Beside
// that, the port remembers, for every file of the directories it watches (known by device and
// inode, and by the names the directories give it), the contents its last sync put on the disk
// and every write and cut made since, in call order; and for every watched directory the names
// its last sync put on the disk and every name made, renamed or removed since. At a chosen call
// the power fails: instead of making the call the port hands what it remembers, a crash_image,
// to the test, which ends the process at once. The image then yields every state the disk may be
// found in after the cut (surviving_state) and writes any of them back (write_disk_state).
//
// A file is synced by the port's sync of a descriptor open on it; a directory by the port's sync
// of a descriptor opened on it with O_DIRECTORY. The port makes no real sync: what survives is
// the model's to decide, and syncing the test machine's disk would only cost time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/file_port.hpp"

namespace records {

// One change that no sync has put on the disk yet.
struct unsynced_change {
    enum class kind {
        write,     // `bytes` written at `offset` of `file`
        truncate,  // `file` cut (or grown) to `offset` bytes
        names,     // `entries` of `directory` set, together, as one open, rename or unlink does
    };
    kind what = kind::write;
    std::uint64_t file = 0;
    std::int64_t offset = 0;
    std::string bytes;
    std::string directory;
    // A name and the file it now names, or no file: the name was removed.
    std::vector<std::pair<std::string, std::optional<std::uint64_t>>> entries;
};

// Which file of the file system a file of the image is.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const file_identity&) const = default;
};

// What the disk holds when the power fails: the synced part, and the changes a disk may or may
// not have kept. Files are numbered by the image; a file no name leads to is kept all the same,
// since a removal that was not synced brings it back.
struct crash_image {
    std::map<std::uint64_t, file_identity> identities;
    std::map<std::uint64_t, std::string> synced_contents;
    // directory -> name -> file
    std::map<std::string, std::map<std::string, std::uint64_t>> synced_names;
    std::vector<unsynced_change> unsynced;  // in call order

    std::string serialised() const;
    // The image `serialised` made; throws std::runtime_error on anything else.
    static crash_image parse(std::string_view bytes);
};

// Which of the unsynced changes the disk kept.
struct kept_changes {
    enum class kind {
        none,           // only what was synced
        all,            // every change
        prefix,         // the first `count` changes, in call order
        random_subset,  // each write and cut by the throw of a die seeded with `seed`; of the
                        // names, which a file system keeps in order, a prefix as long as the die
                        // says
        torn_write,     // change `count` (a write) cut at byte `cut_at`: only its bytes before
                        // that, or with `tail_kept` only its bytes from there on (the file still
                        // grows to the write's end); the changes before it kept too, or with
                        // `alone` no other change
    };
    kind how = kind::none;
    std::size_t count = 0;
    std::uint32_t seed = 0;
    std::size_t cut_at = 0;
    bool tail_kept = false;
    bool alone = false;

    std::string description() const;
};

// The choices a table of cuts runs through for one image: none, all, every prefix, a random
// subset for each of `seeds`, and every unsynced write torn, head or tail kept, with the changes
// before it or alone: cut after its first byte, in its middle and before its last byte, and
// after the first, in the middle of and before the last of the bytes it changes.
std::vector<kept_changes> loss_choices(const crash_image& image,
                                       std::span<const std::uint32_t> seeds);

// A file found after a cut: its contents, and which file it is, so that the same file keeps its
// identity (and its locks) from one look to the next.
struct surviving_file {
    std::string contents;
    file_identity identity;
};

// The files of each watched directory: directory -> name -> file.
using disk_state = std::map<std::string, std::map<std::string, surviving_file>>;

// What the disk holds after a cut that kept `kept` of the image's unsynced changes.
disk_state surviving_state(const crash_image& image, const kept_changes& kept);

// Makes each directory of `state` hold exactly its files, each with its contents: the others
// (subdirectories aside) are removed. A file keeps its identity where the directory still holds
// that file under any name; one whose last name is gone (a removal the cut undid) comes back as
// a new file.
void write_disk_state(const disk_state& state);

// The files of `directory` as they are now (subdirectories aside).
std::map<std::string, std::string> files_in(const std::string& directory);

class crash_file_port final : public file_port {
  public:
    // Must end the process: the power is gone.
    using cut_handler = std::function<void(const crash_image&)>;

    // Watches `directories`, whose files as they are now count as synced.
    explicit crash_file_port(const std::vector<std::string>& directories);

    // What the cut does with the image; it must end the process.
    void on_cut(cut_handler cut);
    // The power fails at call `call_number` (1-based, counting every call since the port was
    // made), before that call is made.
    void cut_at(std::size_t call_number) noexcept;
    // The power fails now.
    [[noreturn]] void cut_now();
    // The disk dies at call `call_number`: from it on every call does nothing and fails with
    // `error` (a close still gives the descriptor back).
    void fail_from(std::size_t call_number, int error) noexcept;

    // What the disk holds now.
    const crash_image& image() const noexcept { return disk_; }
    // Each call seen so far, with the name of the file it was about where that is known.
    const std::vector<std::string>& calls() const noexcept { return calls_; }

    call_result open(const std::string& path, int flags, std::uint32_t mode) override;
    call_result read_at(int descriptor, void* into, std::size_t size, std::int64_t offset) override;
    call_result write_at(int descriptor, const void* from, std::size_t size,
                         std::int64_t offset) override;
    call_result status(int descriptor, file_status& into) override;
    call_result try_lock(int descriptor, lock_kind kind) override;
    call_result unlock(int descriptor) override;
    call_result wait_for_lock(int descriptor, lock_kind kind) override;
    call_result try_turnstile(int descriptor, lock_kind kind) override;
    call_result wait_for_turnstile(int descriptor, lock_kind kind) override;
    call_result leave_turnstile(int descriptor) override;
    call_result interrupt_wait(std::thread::native_handle_type waiter) override;
    call_result truncate(int descriptor, std::int64_t size) override;
    call_result sync(int descriptor) override;
    call_result close(int descriptor) override;
    call_result set_owner_and_mode(int descriptor, std::uint32_t owner, std::uint32_t group,
                                   std::uint32_t mode) override;
    call_result rename(const std::string& from, const std::string& to) override;
    call_result remove(const std::string& path) override;
    call_result resolve(const std::string& path, std::string& target) override;
    call_result list_directory(const std::string& directory,
                               std::vector<std::string>& names) override;

  private:
    struct place {
        std::string directory;
        std::string name;
    };
    // Counts the call; makes the cut when it is the chosen one; the error it must fail with
    // when the disk is dead, 0 otherwise.
    int begin(std::string_view call, std::string_view about);
    std::string about(int descriptor) const;
    std::optional<place> watched_place(const std::string& path) const;
    std::optional<std::string> watched_directory(const std::string& path) const;
    std::uint64_t adopt(const place& where, int descriptor);
    void note_open(const std::string& path, int flags, int descriptor, bool existed);
    void sync_file(std::uint64_t file);
    void sync_directory(const std::string& directory);
    void add_names(std::string directory,
                   std::vector<std::pair<std::string, std::optional<std::uint64_t>>> entries);

    std::vector<std::string> directories_;
    // directory -> name -> file, as the calls so far left them
    std::map<std::string, std::map<std::string, std::uint64_t>> live_names_;
    std::map<int, std::uint64_t> open_files_;
    std::map<int, std::string> open_directories_;
    crash_image disk_;
    std::uint64_t next_file_ = 1;

    std::vector<std::string> calls_;
    std::size_t cut_call_ = 0;
    cut_handler cut_;
    std::size_t dead_from_ = 0;
    int dead_error_ = 0;
};

}  // namespace records
