#pragma once
// Memory for holding many records at once (the sort holds a key for every record, and a copy of
// the records where it cannot map the file): uninitialised, taken straight from the operating
// system in its small pages, mapped as they are first written, by whichever thread writes them.
// Small pages can be pages the system just got back (such as the cached pages of a file that the
// memory copies, handed back as they are copied); fresh large ones cost more to get than they
// save here.

#include <cstddef>
#include <memory>

namespace records {

struct memory_release {
    std::size_t size = 0;
    void operator()(void* memory) const noexcept;
};

using bulk = std::unique_ptr<void, memory_release>;

// `size` bytes, or a null pointer when the memory cannot be had.
bulk bulk_memory(std::size_t size) noexcept;

// Maps every page of the `size` bytes at `at`, a part of bulk memory, now, so that filling them
// cannot fail later; false when the memory cannot be had. Several threads may each map their
// own part at once, which is how a large block is made ready fastest.
bool make_present(void* at, std::size_t size) noexcept;

}  // namespace records
