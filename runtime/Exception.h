// Exceptions across the method boundary.
//
// A registered method may throw any C++ exception. The generated thunk (and the
// trampoline of a run-time added method) catches it, parks it in a thread-local slot
// and returns a zero value; `send`, `Invocation::invoke` and `callBlock` then rethrow
// the original exception on the calling thread. Nothing unwinds through libffi frames.
//
// `rt::Exception` is the runtime's own raised error (an unrecognised selector, a
// mismatched typed send, an argument of the wrong class), named like the platform's.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace rt {

struct Exception : std::runtime_error {
  Exception(std::string name, std::string reason);
  std::string name;    // "NSInvalidArgumentException", ...
  std::string reason;  // same text as what()
};

inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kRangeException = "NSRangeException";

namespace detail {

// Parks an exception caught at a method boundary on this thread (replacing any other).
void setPendingException(std::exception_ptr e) noexcept;
// Rethrows and clears the parked exception, if any.
void rethrowPendingException();
// Clears the parked exception without throwing (returns whether there was one).
bool clearPendingException() noexcept;

}  // namespace detail
}  // namespace rt
