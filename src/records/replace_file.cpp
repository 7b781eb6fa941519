// Replacing a record file whole, or making it, as one change: see record_core.hpp.

#include <fcntl.h>

#include <cerrno>

#include "records/file_replacement.hpp"
#include "records/record_core.hpp"
#include "records/register_backup.hpp"

namespace records {
namespace {

// Removes the empty file an import made at `target` and holds open at `descriptor`, locked,
// unless another file stands there now (the new one, put in place before a later step failed).
void remove_if_still_made(const std::string& target, int descriptor) {
    const call_result opened = files().open(target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (opened.failed()) {
        return;
    }
    file_status there;
    file_status made;
    const bool same = !files().status(static_cast<int>(opened.value), there).failed() &&
                      !files().status(descriptor, made).failed() && there.same_file(made) &&
                      made.size == 0;
    files().close(static_cast<int>(opened.value));
    if (same) {
        files().remove(target);
    }
}

}  // namespace

result<std::int64_t> replace_file(const std::string& path, std::int64_t count,
                                  const record_fetch& fetch) {
    std::string target;
    if (const call_result found = resolve_target(path, target); found.failed()) {
        return file_failure{file_step::resolve, found.error};
    }
    record_core file;
    bool made_here = false;
    file_outcome opened = file.open(target, O_RDWR, lock_kind::exclusive);
    if (opened && opened->step == file_step::open && opened->error == ENOENT) {
        // A link that leads nowhere would be replaced itself, not its target: refused.
        const call_result link = files().open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
        if (!link.failed()) {
            files().close(static_cast<int>(link.value));  // it came into being meanwhile
            return replace_file(path, count, fetch);
        }
        if (link.error != ENOENT) {
            return file_failure{file_step::resolve, link.error};
        }
        // Made as a creation makes it, empty and then locked, so that a desk that made it
        // meanwhile is waited for, and one that comes now waits for this replacement.
        opened = file.open(target, O_RDWR | O_CREAT | O_EXCL, lock_kind::exclusive);
        if (opened && opened->step == file_step::open && opened->error == EEXIST) {
            return replace_file(path, count, fetch);
        }
        made_here = !opened;
    }
    if (opened) {
        return *opened;
    }
    const result<file_status> asked = file.status();
    if (file_outcome failure = asked.failure()) {
        return *failure;
    }
    const file_status& old = *asked;
    const std::int64_t old_count = old.size / static_cast<std::int64_t>(record_size);
    if (worth_keeping(old)) {
        if (file_outcome failure = keep_backup(path, file.descriptor(), old)) {
            return *failure;
        }
    }
    if (file_outcome failure = file.replace_contents(count, runs_of(count, fetch), {})) {
        if (made_here) {
            remove_if_still_made(target, file.descriptor());
        }
        return *failure;
    }
    if (file_outcome failure = file.close()) {
        return *failure;
    }
    return old_count;
}

}  // namespace records
