#pragma once
// Memory for holding many records at once (the sort holds a key for every record, and a copy of
// the records where it cannot map the file): uninitialised, taken straight from the operating
// system, mapped as it is first written, by whichever thread writes it.

#include <cstddef>
#include <memory>

namespace records {

struct memory_release {
    std::size_t size = 0;
    void operator()(void* memory) const noexcept;
};

using bulk = std::unique_ptr<void, memory_release>;

// What a block holds, which decides the pages it is taken in.
enum class bulk_use {
    // A copy of a file's records, made as the file's cached pages are handed back: small pages,
    // which can be those very pages.
    file_copy,
    // Whatever is held while a new file is written, such as the sort's keys: small pages, and
    // large ones once the block is large (see bulk_memory).
    held_while_writing,
};

// `size` bytes, or a null pointer when the memory cannot be had.
bulk bulk_memory(std::size_t size, bulk_use use) noexcept;

// The size of the system's memory pages, which are also the pieces of a file's cache.
std::size_t page_bytes() noexcept;

// Maps every page of the `size` bytes at `at`, a part of bulk memory, now, so that filling them
// cannot fail later; false when the memory cannot be had. Several threads may each map their
// own part at once, which is how a large block is made ready fastest.
bool make_present(void* at, std::size_t size) noexcept;

}  // namespace records
