#include "exchange/record_files.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <span>
#include <utility>

#include "records/dos_error.hpp"
#include "records/file_lock.hpp"
#include "records/file_port.hpp"
#include "records/file_replacement.hpp"

namespace exchange {
namespace {

using records::call_result;
using records::files;

constexpr std::uint32_t new_file_mode = 0666;  // less the umask

// One line on standard error when a wait for the lock begins; then the tool waits its turn.
class lock_notice final : public records::uninterrupted_wait {
  public:
    explicit lock_notice(std::string path) : path_(std::move(path)) {}
    void begin() override {
        std::cerr << "файл " << path_ << " занят другим рабочим местом, подождите" << std::endl;
    }

  private:
    std::string path_;
};

records::file_status status_of(int descriptor, const std::string& path) {
    records::file_status found;
    const call_result asked = files().status(descriptor, found);
    if (asked.failed()) {
        throw file_error(path, "не удаётся узнать размер", asked.error);
    }
    return found;
}

// Opens `path` and holds a lock of `kind` on the file it names once the lock is granted.
// Messages name the file `shown`, as the user named it.
int open_locked(const std::string& path, const std::string& shown, int flags,
                records::lock_kind kind) {
    lock_notice notice(shown);
    const records::lock_wait_in_force waiting(notice);
    const records::locked_file opened = records::open_locked(path, flags, new_file_mode, kind);
    if (opened.failed()) {
        using step = records::locked_file::step;
        const char* const doing = opened.failed_step == step::open ? "не удаётся открыть"
                                  : opened.failed_step == step::lock ? "не удаётся заблокировать"
                                                                     : "не удаётся узнать размер";
        throw file_error(shown, doing, opened.failure.error);
    }
    return opened.descriptor;
}

class descriptor_guard {
  public:
    explicit descriptor_guard(int descriptor) noexcept : descriptor_(descriptor) {}
    ~descriptor_guard() {
        if (descriptor_ >= 0) {
            files().close(descriptor_);
        }
    }
    descriptor_guard(const descriptor_guard&) = delete;
    descriptor_guard& operator=(const descriptor_guard&) = delete;
    int get() const noexcept { return descriptor_; }
    // Closes now, so that a failing close is reported.
    void close(const std::string& path) {
        const call_result closed = files().close(std::exchange(descriptor_, -1));
        if (closed.failed()) {
            throw file_error(path, "не удаётся закрыть", closed.error);
        }
    }

  private:
    int descriptor_;
};

// Calls `write(bytes, offset)` for each run in turn; returns the size of all.
template <typename Write>
std::int64_t for_each_run(const record_runs& records, Write write) {
    std::int64_t offset = 0;
    for (const std::vector<records::patient_record>& run : records) {
        const std::span<const std::byte> bytes = std::as_bytes(std::span(run));
        write(bytes, offset);
        offset += static_cast<std::int64_t>(bytes.size());
    }
    return offset;
}

// Writes the new contents over the old ones in the file open at `descriptor`, cuts what is
// left behind them, and syncs.
void rewrite_in_place(const std::string& path, int descriptor, const record_runs& records,
                      const records::file_status& old) {
    const std::int64_t size = for_each_run(records, [&](std::span<const std::byte> bytes,
                                                        std::int64_t offset) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const call_result put = records::retry_interrupted([&] {
                return files().write_at(descriptor, bytes.data() + done, bytes.size() - done,
                                        offset + static_cast<std::int64_t>(done));
            });
            if (put.failed() || put.value == 0) {
                throw file_error(path, "не удаётся записать", put.failed() ? put.error : ENOSPC);
            }
            done += static_cast<std::size_t>(put.value);
        }
    });
    if (old.is_regular()) {
        const call_result cut =
            records::retry_interrupted([&] { return files().truncate(descriptor, size); });
        if (cut.failed()) {
            throw file_error(path, "не удаётся укоротить", cut.error);
        }
    }
    const call_result synced = records::retry_interrupted([&] { return files().sync(descriptor); });
    if (synced.failed() && synced.error != EINVAL) {  // EINVAL: nothing there to sync
        throw file_error(path, "не удаётся сохранить на диск", synced.error);
    }
}

// Puts `records` in place of `target` through a new file; whether it must be rewritten in place
// instead is said. `like` is the old file's status, or null when there is none.
bool replaced_by_new_file(const std::string& target, const std::string& shown,
                          const record_runs& records, const records::file_status* like) {
    const records::replacement_result result =
        records::replace_whole(target, like, [&](records::file_replacement& replacement) {
            call_result written = call_result::success();
            for_each_run(records, [&](std::span<const std::byte> bytes, std::int64_t offset) {
                if (!written.failed()) {
                    written = replacement.write(bytes.data(), bytes.size(), offset);
                }
            });
            return written;
        });
    using outcome = records::replacement_result::outcome;
    using step = records::replacement_result::step;
    switch (result.how) {
        case outcome::rewrite_in_place:
            return false;
        case outcome::failed: {
            const char* const doing =
                result.failed_step == step::create ? "не удаётся создать новый файл рядом"
                : result.failed_step == step::write ? "не удаётся записать новый файл"
                                                    : "не удаётся поставить новый файл на место";
            throw file_error(shown, doing, result.failure.error);
        }
        case outcome::replaced:
            break;
    }
    descriptor_guard placed_file(result.descriptor);
    placed_file.close(shown);
    return true;
}

// The file a path names with its symbolic links followed, or the path itself when it names
// nothing yet.
struct resolved_target {
    std::string path;
    bool exists = false;
};

resolved_target resolve(const std::string& path) {
    std::string target;
    const call_result resolved = files().resolve(path, target);
    if (!resolved.failed()) {
        return {target, true};
    }
    if (resolved.error != ENOENT) {
        throw file_error(path, "не удаётся найти", resolved.error);
    }
    // A link that leads nowhere would be replaced itself, not its target: refused.
    const call_result opened = files().open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (opened.failed() && opened.error == ELOOP) {
        throw file_error(path, "символьная ссылка ведёт к несуществующему файлу", ENOENT);
    }
    if (!opened.failed()) {
        files().close(static_cast<int>(opened.value));  // it came into being meanwhile
        return resolve(path);
    }
    return {path, false};
}

}  // namespace

file_error::file_error(const std::string& path, const std::string& doing, int error)
    : std::runtime_error(path + ": " + doing + ": " + std::strerror(error)), error_(error) {}

record_reading::record_reading(const std::string& path)
    : path_(path), descriptor_(open_locked(path, path, O_RDONLY, records::lock_kind::shared)) {
    try {
        size_ = status_of(descriptor_, path_).size;
    } catch (...) {
        files().close(descriptor_);
        throw;
    }
}

record_reading::~record_reading() {
    files().close(descriptor_);
}

std::size_t record_reading::read(void* into, std::size_t size, std::int64_t offset) {
    auto* bytes = static_cast<std::byte*>(into);
    std::size_t done = 0;
    while (done < size) {
        const call_result got = records::retry_interrupted([&] {
            return files().read_at(descriptor_, bytes + done, size - done,
                                   offset + static_cast<std::int64_t>(done));
        });
        if (got.failed()) {
            throw file_error(path_, "не удаётся прочитать", got.error);
        }
        if (got.value == 0) {
            break;
        }
        done += static_cast<std::size_t>(got.value);
    }
    return done;
}

void replace_record_file(const std::string& path, const record_runs& records) {
    const resolved_target target = resolve(path);
    if (!target.exists) {
        records::remove_leftovers(target.path);
        replaced_by_new_file(target.path, path, records, nullptr);
        return;
    }
    // Held until the new file is in place, so no desk works on the old one meanwhile.
    descriptor_guard old_file(
        open_locked(target.path, path, O_RDWR, records::lock_kind::exclusive));
    const records::file_status old = status_of(old_file.get(), path);
    records::remove_leftovers(target.path);
    if (!replaced_by_new_file(target.path, path, records, &old)) {
        rewrite_in_place(path, old_file.get(), records, old);
    }
    old_file.close(path);
}

}  // namespace exchange
