// The allocator of the short-memory tests (failing_allocator.h): malloc and
// its kin forward to the C library's own, unless the test's thread has
// asked for them to fail.
#include "short_memory/failing_allocator.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Only the thread that asked counts: another thread's allocations (none in
// these tests) never fail.
thread_local bool armed = false;
// Requests still to be let through before the first refusal. Like the other three, it starts from
// a constant, so refuse() can read it in the earliest malloc without any set-up at run time.
thread_local uint64_t allowed_left = 0;
thread_local short_memory::failing mode = short_memory::failing::one;
thread_local uint64_t failed_count = 0;

// Whether this allocation fails.
bool refuse() {
    if (!armed) return false;
    if (allowed_left > 0) {
        --allowed_left;
        return false;
    }
    ++failed_count;
    // Disarming leaves failed_count alone, so allow_allocations() still reports this one failure.
    if (mode == short_memory::failing::one) armed = false;
    return true;
}

}  // namespace

namespace short_memory {

void fail_allocations(uint64_t allowed, failing how) {
    allowed_left = allowed;
    mode = how;
    failed_count = 0;
    armed = true;
}

// Zero means the thread asked for no more than the allowed number, so no request was refused. The
// count stays until fail_allocations() resets it.
uint64_t allow_allocations() {
    armed = false;
    return failed_count;
}

}  // namespace short_memory

#if PQ_SANITIZED_ALLOCATOR

// The sanitizer's allocator stays in place; operator new fails on demand.
namespace {

void* allocate(std::size_t size) {
    if (refuse()) throw std::bad_alloc();
    // malloc(0) may answer null, which the next line would take for memory running out, so an
    // empty request asks for one byte.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    if (refuse()) throw std::bad_alloc();
    const std::size_t align = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc has required: 20
    // bytes at 16 become 35 / 16 * 16 = 32.
    void* block = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
// A refusal is returned as null because a throw out of a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return refuse() ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return refuse() ? nullptr : std::malloc(size != 0 ? size : 1);
}
// The blocks come from malloc or aligned_alloc, and free takes both, so the forms below can ignore
// size and alignment.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

#else

// The C library's allocator under its own names (glibc exports them for
// programs that replace malloc).
extern "C" {
// Forwarding through these names keeps the replacements below from calling themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* block);
}

namespace {

void* refused() {
    errno = ENOMEM;
    return nullptr;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    return refuse() ? refused() : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    return refuse() ? refused() : __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept {
    // This passes before refuse(): it uses none of the allowance, and a refusal would leave the
    // block unfreed.
    if (block != nullptr && size == 0) return __libc_realloc(block, size);  // a free
    // A refused call leaves the old block valid and still the caller's, as realloc promises on
    // failure.
    return refuse() ? refused() : __libc_realloc(block, size);
}

void free(void* block) noexcept {
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return refuse() ? refused() : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return refuse() ? refused() : __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
    // Checked first, so an invalid call uses none of the allowance. An alignment of 4 fails the
    // first test where pointers have 8 bytes; 24 passes it but fails the second (24 & 23 is 16).
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    // The error is the return value here, not errno, so refused() does not fit; *block stays
    // untouched on failure.
    if (refuse()) return ENOMEM;
    void* made = __libc_memalign(alignment, size);
    if (made == nullptr) return ENOMEM;
    *block = made;
    return 0;
}

void* valloc(std::size_t size) noexcept {
    return refuse() ? refused() : __libc_valloc(size);
}

void* pvalloc(std::size_t size) noexcept {
    return refuse() ? refused() : __libc_pvalloc(size);
}

}  // extern "C"

#endif
