// Which sanitizer a test program is built with, the same under gcc (which
// defines __SANITIZE_*__) and clang (which answers __has_feature):
// VORL_TEST_ASAN and VORL_TEST_TSAN are 1 or 0.
#ifndef VORL_TESTS_TESTING_SANITIZERS_H_
#define VORL_TESTS_TESTING_SANITIZERS_H_

#if defined(__has_feature)
#define VORL_TEST_HAS_FEATURE(x) __has_feature(x)
#else
#define VORL_TEST_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || VORL_TEST_HAS_FEATURE(address_sanitizer)
#define VORL_TEST_ASAN 1
#else
#define VORL_TEST_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__) || VORL_TEST_HAS_FEATURE(thread_sanitizer)
#define VORL_TEST_TSAN 1
#else
#define VORL_TEST_TSAN 0
#endif

#endif  // VORL_TESTS_TESTING_SANITIZERS_H_
