// Whether the tests run under the address sanitizer, which makes them several
// times slower and reserves most of the address space, so that limits on it
// cannot be tested there.
#ifndef TIFFFILTER_TESTS_SANITIZER_H
#define TIFFFILTER_TESTS_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define TIFFFILTER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TIFFFILTER_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef TIFFFILTER_ADDRESS_SANITIZER
const bool kAddressSanitizer = true;
const int kSanitizerSlowdown = 8;   // the least that time bounds are multiplied by (work_clock.h)
#else
const bool kAddressSanitizer = false;
const int kSanitizerSlowdown = 1;
#endif

// Whether the tests run under ThreadSanitizer, whose own handling of signals
// does not let a fault guard resume after a processor fault.
#if defined(__SANITIZE_THREAD__)
#define TIFFFILTER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TIFFFILTER_THREAD_SANITIZER 1
#endif
#endif

#ifdef TIFFFILTER_THREAD_SANITIZER
const bool kThreadSanitizer = true;
#else
const bool kThreadSanitizer = false;
#endif

#endif
