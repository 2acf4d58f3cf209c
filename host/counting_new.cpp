// The host program's operator new and delete: the C runtime's allocation,
// counted, so that the soak can tell what the host's own code holds from
// what the system and Wine keep in the same heaps.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "host/diagnostics/heap_summary.h"

namespace {

void* Allocate(std::size_t bytes) noexcept {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) folvane::CountAllocation(_msize(block));
    return block;
}

void Release(void* block) noexcept {
    if (block == nullptr) return;
    folvane::CountRelease(_msize(block));
    std::free(block);
}

void* AllocateOrThrow(std::size_t bytes) {
    for (;;) {
        if (void* block = Allocate(bytes)) return block;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t bytes) { return AllocateOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return AllocateOrThrow(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Allocate(bytes); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
