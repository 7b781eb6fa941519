#include "records/direct_copy.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>

#include "records/patient_record.hpp"

namespace records {
namespace {

constexpr auto record_bytes = static_cast<std::int64_t>(record_size);
// Files shorter than this go through the cache: their pages cost little.
constexpr std::int64_t shortest_file = std::int64_t{64} << 20;
// Bytes written per call, a multiple of the alignment.
constexpr std::size_t piece_bytes = std::size_t{8} << 20;

struct freeing {
    void operator()(void* memory) const noexcept { std::free(memory); }
};

// Bytes `at` .. `at` + size - 1 of the new file, read from the old one: the records before the
// one removed lie where they are, those behind it one record further on.
call_result fill(file_replacement& replacement, int source, std::int64_t kept_before,
                 std::int64_t at, std::byte* into, std::size_t size) {
    const auto end = at + static_cast<std::int64_t>(size);
    if (at < kept_before) {
        const std::int64_t before = std::min(end, kept_before) - at;
        const call_result got =
            replacement.read_source(source, at, into, static_cast<std::size_t>(before));
        if (got.failed() || end <= kept_before) {
            return got;
        }
        into += before;
        at += before;
    }
    return replacement.read_source(source, at + record_bytes, into,
                                   static_cast<std::size_t>(end - at));
}

}  // namespace

std::optional<call_result> copy_without_record_past_cache(file_replacement& replacement, int source,
                                                          std::int64_t position,
                                                          std::int64_t count) {
    const std::int64_t total = (count - 1) * record_bytes;
    if (total < shortest_file) {
        return std::nullopt;
    }
    const std::unique_ptr<std::byte, freeing> buffer(
        static_cast<std::byte*>(std::aligned_alloc(direct_write_alignment, piece_bytes)));
    if (!buffer || files().write_past_cache(replacement.descriptor(), true).failed()) {
        return std::nullopt;
    }
    const std::int64_t kept_before = position * record_bytes;
    const auto alignment = static_cast<std::int64_t>(direct_write_alignment);
    const std::int64_t aligned_end = total / alignment * alignment;
    for (std::int64_t at = 0; at < total;) {
        if (at == aligned_end) {
            // The last bytes, short of a block, through the cache.
            files().write_past_cache(replacement.descriptor(), false);
        }
        const std::int64_t limit = at < aligned_end ? aligned_end : total;
        const auto size = static_cast<std::size_t>(
            std::min<std::int64_t>(limit - at, static_cast<std::int64_t>(piece_bytes)));
        if (const call_result got = fill(replacement, source, kept_before, at, buffer.get(), size);
            got.failed()) {
            return got;
        }
        const call_result put = replacement.write(buffer.get(), size, at);
        if (put.failed()) {
            if (at == 0 && put.error == EINVAL) {
                // The file system took the flag but not the writes: nothing is written yet.
                files().write_past_cache(replacement.descriptor(), false);
                return std::nullopt;
            }
            return put;
        }
        at += static_cast<std::int64_t>(size);
    }
    files().write_past_cache(replacement.descriptor(), false);
    return call_result::success();
}

}  // namespace records
