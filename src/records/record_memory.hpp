#pragma once
// Memory for holding many records at once (the sort holds the whole file): uninitialised, taken
// straight from the operating system in large pages where it offers them, or in its small ones
// where those can be pages it just got back, so that filling it costs as little as copying into
// it.

#include <cstddef>
#include <memory>

namespace records {

struct memory_release {
    std::size_t size = 0;
    void operator()(void* memory) const noexcept;
};

using bulk = std::unique_ptr<void, memory_release>;

enum class first_touch {
    at_once,    // every page is mapped before the memory is handed out
    when_used,  // pages are mapped as they are first written, by whichever thread writes them
};

enum class page_size {
    large,  // large pages where the system offers them: fewer faults, fewer address lookups
    small,  // the system's own pages, which can be any pages it just got back (such as the
            // cached pages of a file that the memory copies, handed back as they are copied)
};

// `size` bytes, or a null pointer when the memory cannot be had.
bulk bulk_memory(std::size_t size, first_touch touch = first_touch::at_once,
                 page_size pages = page_size::large) noexcept;

// Maps every page of the `size` bytes at `at`, a part of bulk memory, now, so that filling them
// cannot fail later; false when the memory cannot be had. Several threads may each map their
// own part at once, which is how a large block is made ready fastest.
bool make_present(void* at, std::size_t size) noexcept;

}  // namespace records
