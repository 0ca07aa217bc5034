// Memory: the row, pages mapped ahead, and scratch memory lent from the
// closed input's look-ahead.
#include "vornish_internal.h"

#include <cstdint>
#include <cstdlib>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
// Bytes of the look-ahead lent out, from its start, in blocks not yet
// freed.
std::size_t scratch_used = 0;
int scratch_blocks = 0;
} // namespace

vn_pixel *vn_alloc_row(int columns, std::size_t pixel_size) {
    if (columns < 0 ||
        (pixel_size != 0 && static_cast<std::size_t>(columns) > SIZE_MAX / pixel_size))
        vn_fail("out of memory");
    std::size_t size = static_cast<std::size_t>(columns) * pixel_size;
    void *row = std::malloc(size != 0 ? size : 1);
    if (row == nullptr) vn_fail("out of memory");
    return static_cast<vn_pixel *>(row);
}

void vn_prefault(void *memory, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
    // The whole pages that hold the memory; a kernel older than 5.14 refuses
    // the advice, and the pages are then mapped as they are first written.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(memory) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(memory) + size + page - 1) / page * page;
    if (size > 0) madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)size;
#endif
}

void *vn_scratch(std::size_t size) {
    constexpr std::size_t alignment = 64;
    unsigned char *lookahead = vn_lendable_lookahead();
    const std::size_t start = (scratch_used + alignment - 1) / alignment * alignment;
    if (lookahead == nullptr || start > vn_peek_limit || size > vn_peek_limit - start)
        return std::malloc(size);
    scratch_used = start + size;
    ++scratch_blocks;
    return lookahead + start;
}

void vn_free_scratch(void *memory) {
    // As addresses: pointers into different objects do not compare.
    const auto at = reinterpret_cast<std::uintptr_t>(memory);
    const auto start = reinterpret_cast<std::uintptr_t>(vn_lendable_lookahead());
    if (start == 0 || at < start || at - start >= vn_peek_limit) {
        std::free(memory);
        return;
    }
    if (--scratch_blocks == 0) scratch_used = 0;
}

bool vn_scratch_lent() {
    return scratch_blocks > 0;
}
