#include "records/record_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace records {

void memory_release::operator()(void* memory) const noexcept {
    ::munmap(memory, size);
}

bulk bulk_memory(std::size_t size) noexcept {
    if (size == 0) {
        size = 1;
    }
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return {nullptr, memory_release{}};
    }
    // Advice only: a kernel that knows no large pages just says no.
    ::madvise(memory, size, MADV_NOHUGEPAGE);
    return {memory, memory_release{size}};
}

namespace {

std::uintptr_t page_bytes() noexcept {
    return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

bool make_present(void* at, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (size == 0) {
        return true;
    }
    // madvise takes whole pages: the part is widened to the pages it touches, which lie inside
    // the block, since the block begins on a page.
    const std::uintptr_t page = page_bytes();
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
