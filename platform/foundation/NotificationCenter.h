// The default notification center.
//
// Delivery is synchronous on the posting thread, in registration order. Handlers may
// add or remove observers during delivery: a handler removed before its turn is not
// called; one added during delivery first hears the next post. Thread-safe: when
// `removeObserver` returns, the removed handlers are not running on any other thread
// and are never called again (so the observer may be freed); a handler running on the
// calling thread itself (removal from inside a delivery) finishes normally; a handler
// must therefore never wait for a thread that may be removing it. Nothing is locked
// while a handler runs. An exception from a handler reaches the poster, and the
// handlers after it are not called for that post.
//
// The sender filter holds the sender weakly and compares identity, never a raw
// address that could be reused by a later object: once the sender is gone the
// observation matches nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/Json.h"
#include "runtime/Ref.h"

namespace vor {

struct Notification {
  std::string name;
  rt::Ref<rt::Object> object;  // the sender; may be null
  Json userInfo;               // null when none
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;
  using Token = uint64_t;

  static NotificationCenter& defaultCenter();
  NotificationCenter();
  ~NotificationCenter();

  // `observer` is only a key for removal (usually `this` of the observing object);
  // several handlers per observer and name are allowed. `sender` null: any sender.
  Token addObserver(const void* observer, std::string name, rt::Object* sender, Handler handler);
  // Removes the observer's handlers for `name`, or for every name when `name` is empty.
  void removeObserver(const void* observer, std::string_view name = {});
  void removeObserver(Token token);

  void post(std::string name, rt::Object* object = nullptr, Json userInfo = nullptr);
  void post(const Notification& n);

  // Handlers registered now (all observers, all names).
  size_t observerCountForTesting() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vor
