// The core's cookie store, shared by its web engine and the plugins that make requests.
// Cookies are kept by (domain, path, name); a new one with the same key replaces the
// old. `getCookieString` gives the "Cookie" header value for a URL: cookies whose domain
// matches the host (exactly, or as a parent domain for a domain cookie starting with
// "."), whose path is a prefix of the URL's path, and which are not secure-only unless
// the URL is https. Thread-safe.
//
// While the browser runs, its cookie jar is the store (`attachStore`): reads come from
// it, so a cookie a page set is what plugins see, and changes go to both it and the
// list kept here, which carries them over when the browser ends and a new one starts.
// The jar answers a bounded time later: the main thread hands its cookie work to `queue`.
//
// Changes are made in the order they are asked, whatever thread asks: a change asked
// while a jar is being attached waits until the jar holds what was kept here, then goes
// to both, so none is lost and no removed cookie comes back.
//
// Bounds, as browsers keep them: a cookie's name and value together at most
// `kMaxCookieBytes`, its domain and path `kMaxAttributeBytes` each; a domain at most
// `kMaxCookiesPerDomain` cookies, the store `kMaxCookies`. A new cookie past them is
// refused (replacing one of the same key is not a new one), and the refusal is said.
// They are counted on the list kept here (the jar as last read, and every change made
// since); the browser bounds the cookies its pages set themselves.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "runtime/Result.h"

struct QXYonCookie {
  std::string name, value, domain, path = "/";
  bool secure = false;
  bool sessionOnly = true;
  // Hidden from page script (never in `getCookie:` answers).
  bool httpOnly = false;
  // Seconds since 1970 when the cookie lapses; read only when not session-only.
  double expiresDate = 0;
};

// A cookie jar the manager mirrors (the browser's). Calls may block a bounded time;
// nothing or false when the jar cannot be reached.
class QXYonCookieStore {
 public:
  virtual ~QXYonCookieStore() = default;
  virtual std::optional<std::vector<QXYonCookie>> all() = 0;
  virtual bool set(const QXYonCookie& cookie) = 0;
  // Several at once, in order (one round trip where the jar can).
  virtual bool setAll(const std::vector<QXYonCookie>& cookies) {
    bool ok = true;
    for (const QXYonCookie& c : cookies) ok = set(c) && ok;
    return ok;
  }
  virtual bool remove(const QXYonCookie& cookie) = 0;
  virtual bool clear() = 0;
};

class QXYonCookieManager {
 public:
  static QXYonCookieManager& sharedManager();

  // A page's cookie and a 100 KB one went back with every request to its host; a page
  // could grow the store without end.
  static constexpr size_t kMaxCookieBytes = 4096;
  static constexpr size_t kMaxAttributeBytes = 1024;
  static constexpr size_t kMaxCookiesPerDomain = 180;
  static constexpr size_t kMaxCookies = 3300;

  // Stores the cookie (replacing the one with its domain, path and name), or says why
  // it is refused (the bounds above): "the cookie "<name>" for <domain> is not stored:
  // ...".
  vor::Result<void> storeCookie(QXYonCookie cookie);
  // `storeCookie`, with a refusal said on the system log.
  void setCookie(QXYonCookie cookie);
  std::vector<QXYonCookie> cookies() const;
  // Removes the cookie with that domain, path and name; false when there is none.
  bool deleteCookie(const QXYonCookie& cookie);
  void deleteAllCookies();
  std::string getCookieString(const std::string& url) const;

  // Makes `store` the jar and copies the cookies kept here into it.
  void attachStore(std::shared_ptr<QXYonCookieStore> store);
  // Stops using the jar; with `keep`, its cookies are kept here first.
  void detachStore(bool keep = false);
  // The cookies that would be sent to `url` (the matching of `getCookieString`, lapsed
  // ones left out), in storage order; none for a URL without a host.
  std::vector<QXYonCookie> cookiesForURL(const std::string& url) const;
  // Removes every session-only cookie.
  void deleteSessionCookies();

  // Where work with the cookies runs for a caller that must not wait on the jar (the
  // main thread): one task at a time, in the order queued, so a read queued after a
  // change sees it.
  vor::SerialQueue& queue() { return queue_; }

 private:
  // Lock order: changeMutex_, then mutex_. changeMutex_ is held by each change for its
  // whole length (jar round trips included) and by an attach while it copies, so
  // changes apply one at a time in the order asked; mutex_ guards the fields below.
  std::mutex changeMutex_;
  mutable std::mutex mutex_;
  std::shared_ptr<QXYonCookieStore> store() const;

  mutable std::vector<QXYonCookie> cookies_;
  std::shared_ptr<QXYonCookieStore> store_;
  // Counts changes, so a read of the jar that raced one does not put an older list in
  // the mirror.
  mutable uint64_t changes_ = 0;
  vor::SerialQueue queue_{"vorland.cookies"};
};
