#include "records/record_memory.hpp"

#include <sys/mman.h>

namespace records {

void memory_release::operator()(void* memory) const noexcept {
    ::munmap(memory, size);
}

bulk bulk_memory(std::size_t size, first_touch touch) noexcept {
    if (size == 0) {
        size = 1;
    }
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return {nullptr, memory_release{}};
    }
    // Large pages, and mapping them all at once, spare a page fault for every 4 KiB filled;
    // a kernel without either just says no, and the pages then come one by one.
    ::madvise(memory, size, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    if (touch == first_touch::at_once) {
        ::madvise(memory, size, MADV_POPULATE_WRITE);
    }
#endif
    return {memory, memory_release{size}};
}

}  // namespace records
