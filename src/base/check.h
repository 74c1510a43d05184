// VORL_DCHECK(cond): a debug check of a precondition (a REQUIRES: in a
// header). In builds without NDEBUG (debug and sanitizer builds) a failed
// check logs "Check failed: COND at FILE:LINE" and aborts; release builds
// compile it away, so it costs nothing on hot paths.
#ifndef VORL_BASE_CHECK_H_
#define VORL_BASE_CHECK_H_

namespace vorl::base {
[[noreturn]] void DcheckFailed(const char* condition, const char* file, int line);
}  // namespace vorl::base

#ifdef NDEBUG
#define VORL_DCHECK(cond) static_cast<void>(0)
#else
#define VORL_DCHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::vorl::base::DcheckFailed(#cond, __FILE__, __LINE__))
#endif

#endif  // VORL_BASE_CHECK_H_
