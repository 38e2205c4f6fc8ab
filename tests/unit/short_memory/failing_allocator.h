// Allocations that fail on demand, for the tests of what the program does
// when memory runs short: after a number of allocations of the test's
// thread that succeed, the next one fails, or every one from then on.
// malloc and its kin then answer null with ENOMEM, so operator new throws
// std::bad_alloc and the C library's own allocations (a stream's buffer, an
// open_memstream, a directory listing) fail as the system's would. In a
// sanitized build, whose allocator is the sanitizer's, operator new alone
// fails.
#pragma once

#include <cstdint>

// Whether this program's allocator is a sanitizer's (which also ends a
// program that an address-space limit keeps from growing).
#if defined(__SANITIZE_ADDRESS__)
#define PQ_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PQ_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifndef PQ_SANITIZED_ALLOCATOR
#define PQ_SANITIZED_ALLOCATOR 0
#endif

namespace short_memory {

enum class failing {
    one,    // the allocation after the allowed ones fails, later ones succeed
    every,  // every allocation after the allowed ones fails
};

// From now on, `allowed` allocations of this thread succeed, then `how`.
void fail_allocations(uint64_t allowed, failing how);
// Allocations succeed again; how many failed since fail_allocations.
uint64_t allow_allocations();

}  // namespace short_memory
