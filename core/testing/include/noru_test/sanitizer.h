#pragma once

// NORU_TEST_UNDER_ASAN is 1 in a build under AddressSanitizer, whose allocator and quarantine
// some tests cannot run with: GCC says so with __SANITIZE_ADDRESS__, clang by feature.
#if defined(__SANITIZE_ADDRESS__)
#define NORU_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NORU_TEST_UNDER_ASAN 1
#endif
#endif
#ifndef NORU_TEST_UNDER_ASAN
#define NORU_TEST_UNDER_ASAN 0
#endif
