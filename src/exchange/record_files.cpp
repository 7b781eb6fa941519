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
#include "records/record_core.hpp"

namespace exchange {
namespace {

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

// What the tool was doing when a step of the record file core failed.
const char* doing(records::file_step step) noexcept {
    using records::file_step;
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
    }
    return "не удаётся обработать";
}

[[noreturn]] void throw_failure(const std::string& path, const records::file_failure& failure) {
    if (failure.past_end()) {
        throw file_error(path, doing(failure.step), EIO);
    }
    if (failure.step == records::file_step::resolve && failure.error == ELOOP) {
        throw file_error(path, "символьная ссылка ведёт к несуществующему файлу", ENOENT);
    }
    throw file_error(path, doing(failure.step), failure.error);
}

void check(const std::string& path, const records::file_outcome& outcome) {
    if (outcome) {
        throw_failure(path, *outcome);
    }
}

}  // namespace

file_error::file_error(const std::string& path, const std::string& doing, int error)
    : std::runtime_error(path + ": " + doing + ": " + reason_in_words(error)), error_(error) {}

struct record_reading::opened_file {
    records::record_core core;
};

record_reading::record_reading(const std::string& path)
    : path_(path), file_(std::make_unique<opened_file>()) {
    lock_notice notice(path);
    const records::lock_wait_in_force waiting(notice);
    check(path_, file_->core.open(path, O_RDONLY, records::lock_kind::shared));
    records::file_status status;
    check(path_, file_->core.status(status));
    size_ = status.size;
}

record_reading::~record_reading() = default;

std::size_t record_reading::read(void* into, std::size_t size, std::int64_t offset) {
    std::size_t got = 0;
    check(path_, file_->core.read_bytes(offset, {static_cast<std::byte*>(into), size}, got));
    return got;
}

std::int64_t replace_record_file(const std::string& path, const record_batches& records) {
    std::int64_t count = 0;
    for (const std::vector<records::patient_record>& run : records) {
        count += static_cast<std::int64_t>(run.size());
    }
    // Hands out the records from their runs, which follow each other in file order.
    const records::record_fetch fetch = [&](std::int64_t first,
                                            std::span<records::patient_record> into) {
        std::int64_t run_start = 0;
        std::size_t filled = 0;
        for (const std::vector<records::patient_record>& run : records) {
            const auto run_size = static_cast<std::int64_t>(run.size());
            const std::int64_t wanted = first + static_cast<std::int64_t>(filled);
            if (filled < into.size() && wanted < run_start + run_size) {
                const auto from = static_cast<std::size_t>(wanted - run_start);
                const std::size_t taken = std::min(into.size() - filled, run.size() - from);
                std::copy_n(run.begin() + static_cast<std::ptrdiff_t>(from), taken,
                            into.begin() + static_cast<std::ptrdiff_t>(filled));
                filled += taken;
            }
            run_start += run_size;
        }
    };
    lock_notice notice(path);
    const records::lock_wait_in_force waiting(notice);
    std::int64_t old_count = 0;
    check(path, records::replace_file(path, count, fetch, old_count));
    return old_count;
}

}  // namespace exchange
