/*
 * Opens, reads, replaces and restores record files through the records library and turns its
 * failures into exceptions with a message for the user. Each operation sets up a wait that says on
 * standard error when another workplace holds the file, calls the library, and passes the outcome
 * to check, which throws file_error if there was a failure. A record_reading opens its file in the
 * constructor and reads from that same open file later; replacing and restoring are single calls.
 * Changes interrupted earlier are put into words by repair_in_words.
 */
#include "exchange/record_files.hpp"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <span>
#include <thread>
#include <utility>

#include "exchange/file_messages.hpp"
#include "records/file_lock.hpp"
#include "records/file_replacement.hpp"
#include "records/record_core.hpp"
#include "records/register_backup.hpp"

namespace exchange {
namespace {

// Ends with endl rather than a plain line break, so that the line is out before the tool starts to
// wait.
void say_busy(const std::string& path) {
    std::cerr << "файл " << path << " занят другим рабочим местом, подождите" << std::endl;
}

// One line on standard error when a wait for the lock begins; then the tool waits its turn.
class lock_notice final : public records::uninterrupted_wait {
  public:
    explicit lock_notice(std::string path) : path_(std::move(path)) {}
    void begin() override { say_busy(path_); }

  private:
    std::string path_;
};

// The same, for a wait given up once its limit has passed.
class limited_lock_notice final : public records::time_limited_wait {
  public:
    limited_lock_notice(std::string path, std::chrono::seconds limit)
        : time_limited_wait(limit), path_(std::move(path)) {}
    void begin() override { say_busy(path_); }

  private:
    std::string path_;
};

// The reading's wait: in turn, given up past `limit` when there is one.
std::unique_ptr<records::lock_wait> reading_wait(const std::string& path,
                                                 std::optional<std::chrono::seconds> limit) {
    // Only a reading can be given a limit. Replacing and restoring use lock_notice directly and
    // wait for as long as it takes.
    if (limit) {
        return std::make_unique<limited_lock_notice>(path, *limit);
    }
    return std::make_unique<lock_notice>(path);
}

// What the tool was doing when a step of the record file core failed.
const char* doing(records::file_step step) noexcept {
    using records::file_step;
    // Has no default case, so that a compiler can warn when a step is added without its words. A
    // value outside the list falls through to the general phrase at the end.
    switch (step) {
        case file_step::open:
            return "не удаётся открыть";
        case file_step::lock:
            return "не удаётся заблокировать";
        case file_step::status:
            return "не удаётся узнать размер";
        case file_step::read:
            return "не удаётся прочитать";
        case file_step::write:
            return "не удаётся записать";
        case file_step::truncate:
            return "не удаётся укоротить";
        case file_step::sync:
            return "не удаётся сохранить на диск";
        case file_step::close:
            return "не удаётся закрыть";
        case file_step::resolve:
            return "не удаётся найти";
        case file_step::create_new:
            return "не удаётся создать новый файл рядом";
        case file_step::write_new:
            return "не удаётся записать новый файл";
        case file_step::put_new_in_place:
            return "не удаётся поставить новый файл на место";
        case file_step::create_journal:
        case file_step::journal:
            return "не удаётся записать журнал изменения";
        case file_step::finish_journal:
            return "не удаётся удалить журнал изменения";
        case file_step::repair:
            return "не удаётся восстановить прерванное изменение";
        case file_step::keep_backup:
            return "не удаётся сохранить прежнее содержимое";
    }
    return "не удаётся обработать";
}

// Turns a failure of the library into the exception with the fitting words. The special cases come
// first, as each needs a text or an error number other than the step's own; it never returns.
[[noreturn]] void throw_failure(const std::string& path, const records::file_failure& failure) {
    // Reported as an input/output error (EIO) in place of the failure's own error number.
    if (failure.past_end()) {
        throw file_error(path, doing(failure.step), EIO);
    }
    if (failure.step == records::file_step::keep_backup) {
        throw file_error(path,
                         "не удаётся сохранить прежнее содержимое в " + records::backup_path(path) +
                             ", файл не изменён",
                         failure.error);
    }
    // Here ELOOP is told to the user as a link to a missing file, and the exception carries
    // ENOENT, as it does for such a link in output_file.cpp.
    if (failure.step == records::file_step::resolve && failure.error == ELOOP) {
        throw file_error(path, "символьная ссылка ведёт к несуществующему файлу", ENOENT);
    }
    std::string what = doing(failure.step);
    // Adds the journal's name without its folder, so that the user learns which journal was not
    // applied as well as which step failed.
    if (!failure.refused_journal.empty()) {
        what += " (журнал " + records::name_of(failure.refused_journal) + " не применён)";
    }
    throw file_error(path, what, failure.error);
}

// An outcome that holds something is a failure, and an empty one is success, the reverse of what a
// truth value suggests.
void check(const std::string& path, const records::file_outcome& outcome) {
    if (outcome) {
        throw_failure(path, *outcome);
    }
}

}  // namespace

// The message is the path, what was being done and the reason, joined by colons. The number is
// kept beside the text, so that a caller can tell errors apart without reading the message.
file_error::file_error(const std::string& path, const std::string& doing, int error)
    : std::runtime_error(path + ": " + doing + ": " + reason_in_words(error)), error_(error) {}

// Defined here so that the class can hold the library's open file through a pointer without its
// own declaration needing the library's type.
struct record_reading::opened_file {
    records::record_core core;
};

// For a reason that reason_in_words cannot give, such as a wait that ran out: the caller supplies
// the words, and the number is still kept.
file_error::file_error(const std::string& path, const std::string& doing, const std::string& reason,
                       int error)
    : std::runtime_error(path + ": " + doing + ": " + reason), error_(error) {}

// Opens the file for reading under a shared lock and notes its size. The wait is set up before the
// open, because the lock is taken during it. If anything here throws, the members already built
// are destroyed and no half-open reading is left.
record_reading::record_reading(const std::string& path,
                               std::optional<std::chrono::seconds> wait_limit)
    : path_(path), file_(std::make_unique<opened_file>()) {
    const std::unique_ptr<records::lock_wait> notice = reading_wait(path, wait_limit);
    const records::lock_wait_in_force waiting(*notice);
    const records::file_outcome opened =
        file_->core.open(path, O_RDONLY, records::lock_kind::shared);
    // A wait that ran out is not an error of the system, so it gets its own words with the limit
    // in them: with a limit of 5 the message says longer than 5 s and names --wait=5. Other
    // failures go on to check.
    if (opened && wait_limit && opened->step == records::file_step::lock &&
        opened->error == records::wait_given_up) {
        throw file_error(path_, "не удаётся заблокировать",
                         "файл занят другим рабочим местом дольше " +
                             std::to_string(wait_limit->count()) +
                             " с (--wait=" + std::to_string(wait_limit->count()) + ")",
                         opened->error);
    }
    check(path_, opened);
    // Asked of the file opened above and not of the path, so the size belongs to the very file
    // that read() uses, even if the path is given to another file meanwhile.
    const records::result<records::file_status> status = file_->core.status();
    check(path_, status.failure());
    size_ = status->size;
}

// Defaulted here and not in the class, since destroying the pointer needs the complete
// opened_file.
record_reading::~record_reading() = default;

const records::journal_repair& record_reading::repair() const noexcept {
    return file_->core.repair();
}

namespace {

const char* refusal_in_words(records::journal_repair::reason why) noexcept {
    using reason = records::journal_repair::reason;
    switch (why) {
        case reason::not_a_regular_file:
            return "журнал — не обычный файл";
        case reason::several_links:
            return "у журнала несколько имён";
        case reason::untrusted_owner:
            return "журнал записан пользователем, который не может изменять файл";
        case reason::writable_by_others:
            return "журнал могут изменять те, кто не может изменять файл";
        case reason::inconsistent_header:
            return "заголовок журнала не описывает ни одного изменения";
        case reason::other_size:
            return "размер файла не подходит к журналу";
        case reason::other_bytes:
            return "байты файла не совпадают ни с прежними, ни с новыми байтами журнала";
        case reason::file_is_new:
            return "файл только что создан";
        case reason::file_not_regular:
            return "файл — не обычный файл";
        // No reason was recorded; the general words at the end serve for this and for a value
        // outside the list.
        case reason::none:
            break;
    }
    return "журнал не подходит к файлу";
}

}  // namespace

// Gives one line for the user, or an empty string when there was nothing to repair, so the caller
// has to test for that before printing. Journals are named without their folder, the record file
// by its path as given.
std::string repair_in_words(const std::string& path, const records::journal_repair& repair) {
    using outcome = records::journal_repair::outcome;
    const std::string journal = records::name_of(repair.journal);
    switch (repair.what) {
        case outcome::none:
            return {};
        case outcome::rolled_back:
            return path + ": прерванное изменение отменено по журналу " + journal;
        case outcome::torn_removed:
            return path + ": неполный журнал " + journal +
                   " удалён: прерванное изменение не успело коснуться файла";
        case outcome::refused:
            return path + ": журнал " + journal + " не применён (" + refusal_in_words(repair.why) +
                   ") и оставлен для администратора как " + records::name_of(repair.kept_as) +
                   "; проверьте файл";
    }
    return {};
}

// Returns how many bytes were read, which the caller should compare with the size asked for. A
// failure is thrown before the count is touched.
std::size_t record_reading::read(void* into, std::size_t size, std::int64_t offset) {
    const records::result<std::size_t> got =
        file_->core.read_bytes(offset, {static_cast<std::byte*>(into), size});
    check(path_, got.failure());
    return *got;
}

// Writes the runs as the file's whole new content and returns how many records it held before. The
// total is counted first because the library is given the count along with the function that
// fetches the records.
std::int64_t replace_record_file(const std::string& path, const record_batches& records) {
    std::int64_t count = 0;
    for (const std::vector<records::patient_record>& run : records) {
        count += static_cast<std::int64_t>(run.size());
    }
    // Hands out the records from their runs, which follow each other in file order.
    const records::record_fetch fetch = [&](std::int64_t first,
                                            std::span<records::patient_record> into) {
        // Walks all runs for each request and copies the overlapping pieces. With runs of 3 and 4
        // records, a request for 3 records from number 2 takes the last one of the first run,
        // then, at run_start 3, the first two of the second.
        std::int64_t run_start = 0;
        std::size_t filled = 0;
        for (const std::vector<records::patient_record>& run : records) {
            const auto run_size = static_cast<std::int64_t>(run.size());
            // The number of the next record still to be copied. While there is room left it is
            // never below run_start, because a run that was begun is used up before the next is
            // looked at; so the subtraction below cannot go negative.
            const std::int64_t wanted = first + static_cast<std::int64_t>(filled);
            if (filled < into.size() && wanted < run_start + run_size) {
                const auto from = static_cast<std::size_t>(wanted - run_start);
                // Ends at whichever comes first, the end of the request or the end of this run.
                const std::size_t taken = std::min(into.size() - filled, run.size() - from);
                std::copy_n(run.begin() + static_cast<std::ptrdiff_t>(from), taken,
                            into.begin() + static_cast<std::ptrdiff_t>(filled));
                filled += taken;
            }
            // Counted for skipped runs too, since it is the place of the next run in the file. An
            // empty run changes nothing and is never copied from.
            run_start += run_size;
        }
    };
    // Declared before `waiting`, which is built on it, and so destroyed after it.
    lock_notice notice(path);
    const records::lock_wait_in_force waiting(notice);
    const records::result<std::int64_t> old_count = records::replace_file(path, count, fetch);
    // Must come before the result is read: a failed one holds no count. The same order is kept
    // with every result in these functions.
    check(path, old_count.failure());
    return *old_count;
}

// Puts the kept earlier content back, with the same wait without a limit as a replacement, and
// returns the library's counts.
records::restored_counts restore_record_file(const std::string& path) {
    lock_notice notice(path);
    const records::lock_wait_in_force waiting(notice);
    const records::result<records::restored_counts> counts = records::restore_backup(path);
    check(path, counts.failure());
    return *counts;
}

}  // namespace exchange
