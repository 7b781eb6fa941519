#include "records/record_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace records {

void memory_release::operator()(void* memory) const noexcept {
    ::munmap(memory, size);
}

namespace {

// From this size on, a block held while a new file is written comes in large pages. A virtual
// machine's host may take back the memory that stands free; a block of small pages that holds
// on to the memory still at hand leaves the new file's cache to pages that the host must first
// give back, one by one. At 10,000,000 records, with 310 MiB of keys in small pages, writing the
// sorted file took 1.3 to 2.0 s; in large pages 0.9 to 1.0 s. Below this size, small pages map
// faster (the keys of 1,000,000 records: 30-45 ms against 50-100 ms) and hold too little to
// matter.
constexpr std::size_t large_pages_from = std::size_t{64} << 20;

bool in_large_pages(std::size_t size, bulk_use use) noexcept {
    return use == bulk_use::held_while_writing && size >= large_pages_from;
}

}  // namespace

bulk bulk_memory(std::size_t size, bulk_use use) noexcept {
    if (size == 0) {
        size = 1;
    }
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return {nullptr, memory_release{}};
    }
    // Advice only: a kernel that knows no large pages just says no.
    ::madvise(memory, size, in_large_pages(size, use) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return {memory, memory_release{size}};
}

std::size_t page_bytes() noexcept {
    return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool make_present(void* at, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (size == 0) {
        return true;
    }
    // madvise takes whole pages: the part is widened to the pages it touches, which lie inside
    // the block, since the block begins on a page.
    const std::uintptr_t page = records::page_bytes();
    const auto from = reinterpret_cast<std::uintptr_t>(at) / page * page;
    const auto to = reinterpret_cast<std::uintptr_t>(at) + size;
    if (::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
        // A kernel that does not know the advice maps the pages as they are first written.
        return errno == EINVAL;
    }
#else
    (void)at;
    (void)size;
#endif
    return true;
}

}  // namespace records
