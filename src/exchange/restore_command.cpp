/*
 * Replaces a record file with its backup and tells the operator the outcome. The backup is opened
 * first, so that a missing or unreadable one is reported under its own path; then
 * restore_record_file does the replacement, and its counts or its failure become a message on
 * `errors` and the exit code.
 */
#include "exchange/restore_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "exchange/commands.hpp"
#include "exchange/file_messages.hpp"
#include "exchange/record_files.hpp"
#include "exchange/russian_counts.hpp"
#include "records/file_port.hpp"
#include "records/register_backup.hpp"

namespace exchange {
namespace {

// Whether the backup is there to be read, said in its own name rather than the file's.
bool backup_readable(const std::string& backup, std::ostream& errors) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path turns out to be a FIFO.
    const records::call_result opened =
        records::files().open(backup, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (opened.failed()) {
        const int error = opened.error;
        errors << backup << ": не удаётся открыть: " << reason_in_words(error)
               << (error == ENOENT ? "; прежнего содержимого нет, восстанавливать нечего" : "")
               << std::endl;
        return false;
    }
    // The open was just a probe: restore_record_file gets the record file's path, not this
    // descriptor, and a failure there arrives as a file_error.
    records::files().close(static_cast<int>(opened.value));
    return true;
}

}  // namespace

int restore_file(const std::string& record_file, std::ostream& errors) {
    const std::string backup = records::backup_path(record_file);
    try {
        if (!backup_readable(backup, errors)) {
            return exit_file_error;
        }
        const records::restored_counts counts = restore_record_file(record_file);
        const std::int64_t before = counts.old_count;
        const std::int64_t now = counts.new_count;
        // The success line goes to `errors` too. The backup is named as holding the former content
        // only if that content had at least one whole record.
        errors << "файл " << record_file << " восстановлен из " << backup << ": в нём теперь "
               << counted(static_cast<std::uint64_t>(now), "больной", "больных", "больных")
               << ", было " << before
               << (before > 0 ? "; прежнее содержимое теперь в " + backup : std::string())
               << std::endl;
        return exit_success;
    } catch (const file_error& failure) {
        errors << failure.what() << std::endl;
    } catch (const std::bad_alloc&) {
        errors << "недостаточно памяти" << std::endl;
    }
    return exit_file_error;
}

}  // namespace exchange
