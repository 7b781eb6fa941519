/*
 * Builds a zip archive through libzip, with callbacks standing in for files on both sides:
 * `on_output` writes the archive to an open descriptor, and `on_part` supplies data that is
 * already deflated. The constructor opens the archive, the add methods register parts, and `close`
 * makes libzip pull the parts in and push the archive out. Errors cannot cross libzip as
 * exceptions, so the callbacks leave them in the state objects, from which `fail` throws them.
 * Those objects must outlive libzip's use of them, which is why zip_archive owns them.
 */
#include "exchange/zip_archive.hpp"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>
#include <utility>

#include "records/file_port.hpp"

namespace exchange {

// The file the archive goes to, as libzip asks to write it: at any offset, from nothing.
struct zip_archive::output_state {
    int descriptor = -1;
    std::uint64_t written_at = 0;  // where the next write goes
    std::uint64_t end = 0;         // how long the archive is so far
    // Kept apart from `written_at`, so reading back does not disturb where the next write goes.
    std::uint64_t read_at = 0;
    int failure = 0;  // errno of the write that failed
    // What libzip is given when it asks for the details of a failed command.
    zip_error_t error{};
};

// A deflated part as libzip reads it.
struct zip_archive::part_state {
    deflated_part part;
    // The offset passed to the part's `read` next; it grows by what each call returned.
    std::uint64_t read_at = 0;
    std::time_t made = 0;
    // What the part's `read` threw, kept for `fail` to throw again.
    std::exception_ptr failure;
    zip_error_t error{};
};

namespace {

using output_state = zip_archive::output_state;
using part_state = zip_archive::part_state;

// A source callback reports failure by returning -1; libzip then asks for the reason with
// ZIP_SOURCE_ERROR, so it is recorded first.
zip_int64_t failed(zip_error_t& error, int code, int system_error) {
    zip_error_set(&error, code, system_error);
    return -1;
}

zip_int64_t write_at(output_state& output, const void* data, zip_uint64_t size) {
    const records::call_result written =
        records::files().write_at(output.descriptor, data, static_cast<std::size_t>(size),
                                  static_cast<std::int64_t>(output.written_at));
    if (written.failed()) {
        output.failure = written.error;
        return failed(output.error, ZIP_ER_WRITE, output.failure);
    }
    output.written_at += size;
    // libzip may go back to fill in a header, and that must not shorten the archive: with `end` at
    // 1000, writing 50 bytes at 100 moves `written_at` to 150 and leaves `end` at 1000.
    output.end = std::max(output.end, output.written_at);
    return static_cast<zip_int64_t>(size);
}

zip_int64_t read_back(output_state& output, void* data, zip_uint64_t size) {
    const records::call_result got =
        records::files().read_at(output.descriptor, data, static_cast<std::size_t>(size),
                                 static_cast<std::int64_t>(output.read_at));
    if (got.failed()) {
        return failed(output.error, ZIP_ER_READ, got.error);
    }
    // Moves by what was really read, which may be less than asked.
    output.read_at += static_cast<zip_uint64_t>(got.value);
    return got.value;
}

// Serves both positions of the output. libzip works out the target from the current position, the
// end and the request in `data`: 22 bytes back from an end of 1000 gives 978. A target outside 0
// to `end` is refused, and `at` stays as it was.
zip_int64_t seek(std::uint64_t& at, std::uint64_t end, void* data, zip_uint64_t size,
                 zip_error_t& error) {
    const zip_int64_t offset = zip_source_seek_compute_offset(at, end, data, size, &error);
    if (offset < 0) {
        return -1;
    }
    at = static_cast<std::uint64_t>(offset);
    return 0;
}

zip_int64_t on_output(void* state, void* data, zip_uint64_t size, zip_source_cmd_t command) {
    output_state& output = *static_cast<output_state*>(state);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        // libzip takes a read error with ENOENT to mean that the file does not exist, and
        // ZIP_CREATE then lets it start an empty archive; another error here would make the
        // opening fail.
        case ZIP_SOURCE_STAT:
            // There is no archive to open yet: a new one is made.
            return failed(output.error, ZIP_ER_READ, ENOENT);
        case ZIP_SOURCE_BEGIN_WRITE:
            output.written_at = 0;
            output.end = 0;
            return 0;
        case ZIP_SOURCE_WRITE:
            return write_at(output, data, size);
        case ZIP_SOURCE_SEEK_WRITE:
            return seek(output.written_at, output.end, data, size, output.error);
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(output.written_at);
        case ZIP_SOURCE_COMMIT_WRITE:
            // The file may have been longer before: if it held 5000 bytes and the archive takes
            // 1200, the old tail would otherwise remain after the archive's end.
            if (const records::call_result cut = records::files().truncate(
                    output.descriptor, static_cast<std::int64_t>(output.end));
                cut.failed()) {
                output.failure = cut.error;
                return failed(output.error, ZIP_ER_WRITE, output.failure);
            }
            return 0;
        case ZIP_SOURCE_OPEN:
            output.read_at = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read_back(output, data, size);
        case ZIP_SOURCE_SEEK:
            return seek(output.read_at, output.end, data, size, output.error);
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(output.read_at);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&output.error, data, size);
        // Nothing is released here: the state belongs to zip_archive, and the descriptor stays
        // open for whoever opened it.
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_ROLLBACK_WRITE:  // the caller does not put a failed file in place
        case ZIP_SOURCE_REMOVE:
        case ZIP_SOURCE_FREE:
            return 0;
        default:
            return failed(output.error, ZIP_ER_OPNOTSUPP, 0);
    }
}

zip_int64_t read_part(part_state& state, void* data, zip_uint64_t size) {
    try {
        const std::size_t got = state.part.read(state.read_at, static_cast<char*>(data),
                                                static_cast<std::size_t>(size));
        state.read_at += got;
        return static_cast<zip_int64_t>(got);
    } catch (...) {
        // Nothing may be thrown through libzip: the failure waits for close().
        state.failure = std::current_exception();
        return failed(state.error, ZIP_ER_READ, 0);
    }
}

zip_int64_t on_part(void* state_pointer, void* data, zip_uint64_t size, zip_source_cmd_t command) {
    part_state& state = *static_cast<part_state*>(state_pointer);
    switch (command) {
        // Reading from start to end is all that is offered, so libzip does not seek in a part.
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_READABLE;
        case ZIP_SOURCE_STAT: {
            // Checks that libzip's buffer can hold the structure; if not, it sets the error and
            // gives null.
            zip_stat_t* status = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, size, &state.error);
            if (status == nullptr) {
                return -1;
            }
            zip_stat_init(status);
            // Already deflated, with all that the archive states of it: libzip copies it as it is.
            status->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                            ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
            status->size = state.part.size;
            status->comp_size = state.part.compressed_size;
            status->comp_method = ZIP_CM_DEFLATE;
            status->crc = state.part.crc;
            status->encryption_method = ZIP_EM_NONE;
            status->mtime = state.made;
            // On success this command answers with the size of the structure, not with 0.
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            state.read_at = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read_part(state, data, size);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&state.error, data, size);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        default:
            return failed(state.error, ZIP_ER_OPNOTSUPP, 0);
    }
}

}  // namespace

zip_archive::zip_archive(int descriptor) : output_(std::make_unique<output_state>()) {
    output_->descriptor = descriptor;
    zip_error_init(&output_->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* file = zip_source_function_create(on_output, output_.get(), &error);
    if (file != nullptr) {
        // The source passes to the archive if opening succeeds; otherwise it is still ours and
        // must be freed.
        archive_ = zip_open_from_source(file, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive_ == nullptr) {
            zip_source_free(file);
        }
    }
    zip_error_fini(&error);
    if (archive_ == nullptr) {
        throw std::bad_alloc();  // nothing is read or written yet: only memory can be short
    }
}

// The discard comes first because libzip still calls the callbacks while freeing its sources, and
// those use the states cleaned up below. After a successful `close` the archive pointer is null
// and there is nothing to discard.
zip_archive::~zip_archive() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
    }
    for (const std::unique_ptr<part_state>& part : parts_) {
        zip_error_fini(&part->error);
    }
    zip_error_fini(&output_->error);
}

void zip_archive::add(const char* name, std::string_view bytes) {
    // The final 0 tells libzip not to free the bytes. It keeps a pointer to them and reads them
    // during `close`.
    zip_source_t* source = zip_source_buffer(archive_, bytes.data(), bytes.size(), 0);
    if (source == nullptr) {
        throw std::bad_alloc();
    }
    if (zip_file_add(archive_, name, source, ZIP_FL_ENC_UTF_8) < 0) {
        // A source goes over to the archive only when zip_file_add succeeds, so on failure it is
        // freed here.
        zip_source_free(source);
        throw std::bad_alloc();
    }
}

void zip_archive::add_stored(const char* name, std::string_view bytes) {
    zip_source_t* source = zip_source_buffer(archive_, bytes.data(), bytes.size(), 0);
    if (source == nullptr) {
        throw std::bad_alloc();
    }
    const zip_int64_t index = zip_file_add(archive_, name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw std::bad_alloc();
    }
    // The source already belongs to the archive at this point, so a failure here must not free it.
    if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) !=
        0) {
        throw std::bad_alloc();
    }
}

void zip_archive::add_deflated(const char* name, deflated_part part) {
    // Each state has its own allocation, so the pointer given to libzip stays valid when the
    // vector grows. If a later step throws, the state stays in the list and is cleaned up by the
    // destructor.
    parts_.push_back(std::make_unique<part_state>());
    part_state& state = *parts_.back();
    state.part = std::move(part);
    state.made = std::time(nullptr);
    zip_error_init(&state.error);
    zip_source_t* source = zip_source_function(archive_, on_part, &state);
    if (source == nullptr) {
        throw std::bad_alloc();
    }
    if (zip_file_add(archive_, name, source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        throw std::bad_alloc();
    }
}

void zip_archive::close() {
    // On failure libzip leaves the archive open, so `archive_` keeps its value: `fail` reads the
    // error from it and the destructor discards it.
    if (zip_close(archive_) != 0) {
        fail();
    }
    archive_ = nullptr;  // closed and freed by libzip
}

// Goes from the most exact cause to the least. A part's own exception comes first, since libzip
// knows it merely as a read error without a system code. Then comes the errno of a failed write or
// truncation, so a full disk arrives as ENOSPC. After that libzip's own error decides: lack of
// memory becomes bad_alloc, and anything else carries its system code, 0 if it has none.
void zip_archive::fail() {
    for (const std::unique_ptr<part_state>& part : parts_) {
        if (part->failure) {
            std::rethrow_exception(part->failure);
        }
    }
    if (output_->failure != 0) {
        throw archive_write_failure(output_->failure);
    }
    const zip_error_t* error = zip_get_error(archive_);
    if (zip_error_code_zip(error) == ZIP_ER_MEMORY) {
        throw std::bad_alloc();
    }
    throw archive_write_failure(zip_error_code_system(error));
}

}  // namespace exchange
