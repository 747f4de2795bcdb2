// The core's cookie store, shared by its web engine and the plugins that make requests.
// Cookies are kept by (domain, path, name); a new one with the same key replaces the
// old. `getCookieString` gives the "Cookie" header value for a URL: cookies whose domain
// matches the host (exactly, or as a parent domain for a domain cookie starting with
// "."), whose path is a prefix of the URL's path, and which are not secure-only unless
// the URL is https. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

struct QXYonCookie {
  std::string name, value, domain, path = "/";
  bool secure = false;
  bool sessionOnly = true;
  // Hidden from page script (never in `getCookie:` answers).
  bool httpOnly = false;
  // Seconds since 1970 when the cookie lapses; read only when not session-only.
  double expiresDate = 0;
};

class QXYonCookieManager {
 public:
  static QXYonCookieManager& sharedManager();

  void setCookie(QXYonCookie cookie);
  std::vector<QXYonCookie> cookies() const;
  // Removes the cookie with that domain, path and name; false when there is none.
  bool deleteCookie(const QXYonCookie& cookie);
  void deleteAllCookies();
  std::string getCookieString(const std::string& url) const;

  // The cookies that would be sent to `url` (the matching of `getCookieString`, lapsed
  // ones left out), in storage order; none for a URL without a host.
  std::vector<QXYonCookie> cookiesForURL(const std::string& url) const;
  // Removes every session-only cookie.
  void deleteSessionCookies();

 private:
  mutable std::mutex mutex_;
  std::vector<QXYonCookie> cookies_;
};
