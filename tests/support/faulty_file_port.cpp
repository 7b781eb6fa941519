/*
 * Puts a counting layer over posix_files(): each override first reports its kind to meet, which
 * records it under the mutex and hands back the injected fault when this is the call it names.
 * Most overrides then let pass_or_fail choose between the failure and the real call, while
 * read_at, write_at and close handle some kinds of fault themselves. inject arms one fault at a
 * time and before_first one action, each spent at its first match.
 */
#include "support/faulty_file_port.hpp"

#include <cerrno>
#include <utility>

namespace records {
namespace {

using fault_kind = injected_fault::kind;

call_result failure_of(const injected_fault& fault) noexcept {
    // An interruption brings its own errno, so `error` is not read for it.
    return call_result::failure(fault.how == fault_kind::interrupted ? EINTR : fault.error);
}

// A failing call does nothing; a short count or an end of file means nothing to a call that
// reads or writes no bytes (and a read is whole however often it is made, inside the port).
template <typename Call>
call_result pass_or_fail(const std::optional<injected_fault>& fault, Call call) {
    // A short count met by a sync, say, still lets the real call run, though meet has already
    // marked the fault as met.
    return fault && fault->how != fault_kind::short_count && fault->how != fault_kind::end_of_file
               ? failure_of(*fault)
               : call();
}

}  // namespace

// The names are string literals, so the view stays valid for the whole run. Without a default
// label, a compiler that checks enum switches can point out an enumerator that has no name here.
std::string_view call_name(file_call call) noexcept {
    switch (call) {
        case file_call::open:
            return "open";
        case file_call::read_at:
            return "read_at";
        case file_call::write_at:
            return "write_at";
        case file_call::status:
            return "status";
        case file_call::try_lock:
            return "try_lock";
        case file_call::wait_for_lock:
            return "wait_for_lock";
        case file_call::try_turnstile:
            return "try_turnstile";
        case file_call::wait_for_turnstile:
            return "wait_for_turnstile";
        case file_call::leave_turnstile:
            return "leave_turnstile";
        case file_call::interrupt_wait:
            return "interrupt_wait";
        case file_call::unlock:
            return "unlock";
        case file_call::truncate:
            return "truncate";
        case file_call::sync:
            return "sync";
        case file_call::close:
            return "close";
        case file_call::set_owner_and_mode:
            return "set_owner_and_mode";
        case file_call::rename:
            return "rename";
        case file_call::remove:
            return "remove";
        case file_call::resolve:
            return "resolve";
        case file_call::list_directory:
            return "list_directory";
        case file_call::drop_cached:
            return "drop_cached";
    }
    return "?";
}

void faulty_file_port::inject(injected_fault fault, std::optional<file_call> only) noexcept {
    const std::lock_guard guard(mutex_);
    // Without a kind the number is made absolute, because meet compares it with the length of
    // calls_: after 5 calls, call_number 2 becomes 7. With a kind it stays as given and counted_
    // starts again at 0. A call_number of 0 is never met either way.
    if (!only) {
        fault.call_number += calls_.size();
    }
    only_ = only;
    counted_ = 0;
    // This replaces a fault not yet met. disk_full_ is left alone, so after an earlier short count
    // writes go on failing.
    fault_ = fault;
    fault_met_ = false;
    failed_call_.reset();
    failed_path_.clear();
}

void faulty_file_port::before_first(file_call call, std::function<void()> action) {
    const std::lock_guard guard(mutex_);
    action_call_ = call;
    action_ = std::move(action);
}

// Counting and matching happen in one locked step, so two threads cannot both meet the fault. The
// mutex is free again before the caller makes the real call, so a thread waiting for a lock does
// not hold up the others.
std::optional<injected_fault> faulty_file_port::meet(file_call call) noexcept {
    const std::lock_guard guard(mutex_);
    calls_.push_back(call);
    // The slot is emptied first, so the action runs once. It runs with mutex_ held inside a
    // noexcept function: it must not call this port, which would lock the mutex again, nor throw,
    // which would end the program.
    if (action_call_ == call) {
        action_call_.reset();
        std::exchange(action_, {})();
    }
    if (!fault_ || fault_met_) {
        return std::nullopt;
    }
    if (only_) {
        // counted_ grows only when the kind matches. With only_ set to read_at and call_number 2,
        // the calls read_at, write_at, read_at leave it at 1, 1, 2, and the third call meets the
        // fault.
        if (call != *only_ || ++counted_ != fault_->call_number) {
            return std::nullopt;
        }
    } else if (calls_.size() != fault_->call_number) {
        return std::nullopt;
    }
    fault_met_ = true;
    failed_call_ = call;
    return fault_;
}

void faulty_file_port::before_each_open(std::function<void(const std::string& path)> action) {
    open_action_ = std::move(action);
}

call_result faulty_file_port::open(const std::string& path, int flags, std::uint32_t mode) {
    // This action runs outside the mutex and before the open is in calls_; one set by before_first
    // comes after it, inside meet.
    if (open_action_) {
        open_action_(path);
    }
    const auto fault = meet(file_call::open);
    if (fault) {
        failed_path_ = path;
    }
    return pass_or_fail(fault, [&] { return posix_files().open(path, flags, mode); });
}

call_result faulty_file_port::read_at(int descriptor, void* into, std::size_t size,
                                      std::int64_t offset) {
    const auto fault = meet(file_call::read_at);
    // A read reports the end of the file as success with 0 bytes; `into` is left untouched.
    if (fault && fault->how == fault_kind::end_of_file) {
        return call_result::success(0);
    }
    return pass_or_fail(fault,
                        [&] { return posix_files().read_at(descriptor, into, size, offset); });
}

call_result faulty_file_port::write_at(int descriptor, const void* from, std::size_t size,
                                       std::int64_t offset) {
    // Counted before the full disk is looked at, so refused writes still appear in calls_ and can
    // use up a fault, whose own error then gives way to ENOSPC.
    const auto fault = meet(file_call::write_at);
    if (disk_full_) {
        return call_result::failure(ENOSPC);
    }
    if (fault && fault->how == fault_kind::short_count) {
        disk_full_ = true;
        // Half is rounded down: 3 of 7 bytes, none of 1. What is written stays in the file
        // although the call reports failure.
        posix_files().write_at(descriptor, from, size / 2, offset);
        return call_result::failure(ENOSPC);
    }
    return pass_or_fail(fault,
                        [&] { return posix_files().write_at(descriptor, from, size, offset); });
}

call_result faulty_file_port::status(int descriptor, file_status& into) {
    // When the fault is met, `into` stays as the caller passed it, as do the results of resolve
    // and list_directory.
    return pass_or_fail(meet(file_call::status),
                        [&] { return posix_files().status(descriptor, into); });
}

call_result faulty_file_port::try_lock(int descriptor, lock_kind kind) {
    return pass_or_fail(meet(file_call::try_lock),
                        [&] { return posix_files().try_lock(descriptor, kind); });
}

call_result faulty_file_port::wait_for_lock(int descriptor, lock_kind kind) {
    return pass_or_fail(meet(file_call::wait_for_lock),
                        [&] { return posix_files().wait_for_lock(descriptor, kind); });
}

call_result faulty_file_port::try_turnstile(int descriptor, lock_kind kind) {
    return pass_or_fail(meet(file_call::try_turnstile),
                        [&] { return posix_files().try_turnstile(descriptor, kind); });
}

call_result faulty_file_port::wait_for_turnstile(int descriptor, lock_kind kind) {
    return pass_or_fail(meet(file_call::wait_for_turnstile),
                        [&] { return posix_files().wait_for_turnstile(descriptor, kind); });
}

call_result faulty_file_port::leave_turnstile(int descriptor) {
    return pass_or_fail(meet(file_call::leave_turnstile),
                        [&] { return posix_files().leave_turnstile(descriptor); });
}

call_result faulty_file_port::interrupt_wait(std::thread::native_handle_type waiter) {
    return pass_or_fail(meet(file_call::interrupt_wait),
                        [&] { return posix_files().interrupt_wait(waiter); });
}

call_result faulty_file_port::unlock(int descriptor) {
    // An injected failure leaves the real lock held, since the system never hears of the call.
    return pass_or_fail(meet(file_call::unlock), [&] { return posix_files().unlock(descriptor); });
}

call_result faulty_file_port::truncate(int descriptor, std::int64_t size) {
    return pass_or_fail(meet(file_call::truncate),
                        [&] { return posix_files().truncate(descriptor, size); });
}

call_result faulty_file_port::sync(int descriptor) {
    return pass_or_fail(meet(file_call::sync), [&] { return posix_files().sync(descriptor); });
}

call_result faulty_file_port::close(int descriptor) {
    // A descriptor is gone after close whatever it reports, so it is closed in any case.
    const auto fault = meet(file_call::close);
    const call_result closed = posix_files().close(descriptor);
    // Other kinds, interrupted included, are recorded as met but leave the real result standing.
    if (fault && fault->how == fault_kind::error) {
        return failure_of(*fault);
    }
    return closed;
}

call_result faulty_file_port::set_owner_and_mode(int descriptor, std::uint32_t owner,
                                                 std::uint32_t group, std::uint32_t mode) {
    return pass_or_fail(meet(file_call::set_owner_and_mode), [&] {
        return posix_files().set_owner_and_mode(descriptor, owner, group, mode);
    });
}

call_result faulty_file_port::rename(const std::string& from, const std::string& to) {
    return pass_or_fail(meet(file_call::rename), [&] { return posix_files().rename(from, to); });
}

call_result faulty_file_port::remove(const std::string& path) {
    return pass_or_fail(meet(file_call::remove), [&] { return posix_files().remove(path); });
}

call_result faulty_file_port::resolve(const std::string& path, std::string& target) {
    return pass_or_fail(meet(file_call::resolve),
                        [&] { return posix_files().resolve(path, target); });
}

call_result faulty_file_port::list_directory(const std::string& directory,
                                             std::vector<std::string>& names) {
    return pass_or_fail(meet(file_call::list_directory),
                        [&] { return posix_files().list_directory(directory, names); });
}

call_result faulty_file_port::drop_cached(int descriptor, std::int64_t offset, std::int64_t size) {
    // Counted like the rest, so it moves the number of a fault injected without a kind.
    return pass_or_fail(meet(file_call::drop_cached),
                        [&] { return posix_files().drop_cached(descriptor, offset, size); });
}

}  // namespace records
