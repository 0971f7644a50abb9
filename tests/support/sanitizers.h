// Which sanitizers a test binary runs under, for the few tests whose cost
// depends on it.
#pragma once

// ORVAN_UNDER_ASAN: AddressSanitizer is on. It keeps shadow memory for every
// allocation in proportion to its size, touched or not, so tests that reserve
// gigabytes of address space without using them are cheap only without it.
#if defined(__SANITIZE_ADDRESS__)
#define ORVAN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVAN_UNDER_ASAN 1
#endif
#endif

// ORVAN_UNDER_TSAN: ThreadSanitizer is on. Its allocator, too, needs more
// address space than a test that caps it leaves.
#if defined(__SANITIZE_THREAD__)
#define ORVAN_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVAN_UNDER_TSAN 1
#endif
#endif
