#include "records/record_mapping.hpp"

#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <utility>

#include "records/file_port.hpp"

namespace records {
namespace {

// The guarded work under way on this thread: where to go back to, and the bytes it may lose.
struct guarded_reading {
    sigjmp_buf* back = nullptr;
    const std::byte* begin = nullptr;
    const std::byte* end = nullptr;
};

thread_local guarded_reading reading_here;

struct sigaction earlier_action {};

// A page of the guarded mapping that cannot be read: back to where the work began. Any other
// SIGBUS gets what it got before: the faulting access, made again once this returns, meets the
// earlier action; a signal sent by a process is sent again.
void on_bus_error(int signal, siginfo_t* info, void*) {
    const guarded_reading& here = reading_here;
    const auto* address = static_cast<const std::byte*>(info->si_addr);
    if (here.back != nullptr && address >= here.begin && address < here.end) {
        siglongjmp(*here.back, 1);
    }
    ::sigaction(signal, &earlier_action, nullptr);
    if (info->si_code <= 0) {
        ::raise(signal);
    }
}

void catch_bus_errors() noexcept {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &earlier_action);
    });
}

}  // namespace

record_mapping::record_mapping(int descriptor, std::int64_t count) {
    if (count <= 0) {
        return;
    }
    const auto size = static_cast<std::size_t>(count) * record_size;
    const void* at = nullptr;
    if (files().map_for_reading(descriptor, size, at).failed()) {
        return;
    }
    catch_bus_errors();
    records_ = {static_cast<const patient_record*>(at), static_cast<std::size_t>(count)};
}

record_mapping::~record_mapping() {
    release();
}

record_mapping::record_mapping(record_mapping&& other) noexcept
    : records_(std::exchange(other.records_, {})) {}

record_mapping& record_mapping::operator=(record_mapping&& other) noexcept {
    if (this != &other) {
        release();
        records_ = std::exchange(other.records_, {});
    }
    return *this;
}

void record_mapping::release() noexcept {
    if (!records_.empty()) {
        files().unmap(records_.data(), records_.size_bytes());
        records_ = {};
    }
}

bool record_mapping::bring_in(std::int64_t first, std::int64_t count) const noexcept {
    const call_result brought =
        files().populate(records_.data() + first, static_cast<std::size_t>(count) * record_size);
    return !brought.failed() || brought.error == EINVAL;
}

bool record_mapping::guarded_call(void (*work)(void*), void* context) const noexcept {
    const guarded_reading outer = reading_here;
    sigjmp_buf back;
    // The signal mask is saved and restored, since the handler leaves with SIGBUS blocked.
    if (sigsetjmp(back, 1) != 0) {
        reading_here = outer;
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::byte*>(records_.data());
    reading_here = {&back, bytes, bytes + records_.size_bytes()};
    work(context);
    reading_here = outer;
    return true;
}

}  // namespace records
