/*
 * Holds at most one parked exception per thread, set where a method's exception is caught and
 * emptied by rethrowing or discarding it.
 */
#include "runtime/Exception.h"

#include <utility>

namespace rt {

Exception::Exception(std::string n, std::string r)
    : std::runtime_error(r), name(std::move(n)), reason(std::move(r)) {}

namespace detail {
namespace {
thread_local std::exception_ptr pending;
}

void setPendingException(std::exception_ptr e) noexcept { pending = std::move(e); }

void rethrowPendingException() {
  if (!pending) return;
  // Empties the slot before throwing, so calls made by the handler do not meet this exception
  // again.
  std::exception_ptr e = std::exchange(pending, nullptr);
  std::rethrow_exception(e);
}

bool clearPendingException() noexcept {
  bool had = static_cast<bool>(pending);
  pending = nullptr;
  return had;
}

}  // namespace detail
}  // namespace rt
