// Errors as values inside our layers: a code and a message, or a value.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace vor {

struct Error {
  int code = 0;
  std::string message;
};

// Holds a T or an Error, told apart by the variant's index and not by the code: an Error with code
// 0 is still a failure. Asking for the side it does not hold throws std::bad_variant_access, so
// test ok() first.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error e) : v_(std::move(e)) {}
  static Result failure(int code, std::string message) { return Error{code, std::move(message)}; }

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// A variant cannot hold void, so a flag marks success here. Unlike the general form, error() on a
// success does not throw; it gives the default Error with code 0 and no text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)), ok_(false) {}
  static Result success() { return {}; }
  static Result failure(int code, std::string message) { return Error{code, std::move(message)}; }
  bool ok() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  const Error& error() const { return err_; }

 private:
  Error err_;
  bool ok_ = true;
};

}  // namespace vor
