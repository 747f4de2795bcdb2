/*
 * Keeps the cookies in one vector behind one mutex and answers each query with a linear scan of
 * it. Setting and deleting find an entry by its key, while the two URL queries filter by domain,
 * path and the secure flag. URLs are parsed before the lock is taken, and results are copies, so a
 * caller holds no reference into the store.
 */
#include "core/QXYonCookieManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/foundation/URL.h"

namespace {

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for a negative value, which a
  // byte from 0x80 up can be as plain char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Domains compare without regard to case; path and name are case-sensitive, so "/A" and "/a" are
// two cookies.
bool sameKey(const QXYonCookie& a, const QXYonCookie& b) {
  return lower(a.domain) == lower(b.domain) && a.path == b.path && a.name == b.name;
}

bool domainMatches(const std::string& cookieDomain, const std::string& host) {
  std::string d = lower(cookieDomain), h = lower(host);
  if (d.empty()) return false;
  // ".a.com" matches "a.com" by the bare form and "x.a.com" by its ending. The dot stays in the
  // compared suffix, so "xa.com" does not match.
  if (d[0] == '.') {
    std::string bare = d.substr(1);
    return h == bare || (h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0);
  }
  return h == d;
}

bool pathMatches(const std::string& cookiePath, const std::string& path) {
  if (cookiePath.empty() || cookiePath == "/") return true;
  // A shared prefix is not enough; it must end at a segment boundary. "/app" matches "/app" and
  // "/app/x" but not "/apple".
  if (path.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return path.size() == cookiePath.size() || cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

}  // namespace

QXYonCookieManager& QXYonCookieManager::sharedManager() {
  static QXYonCookieManager* const m = new QXYonCookieManager();  // lives for the process
  return *m;
}

void QXYonCookieManager::setCookie(QXYonCookie cookie) {
  // Filled in before the search, so a cookie set without a path replaces the one stored under "/".
  if (cookie.path.empty()) cookie.path.push_back('/');
  std::lock_guard<std::mutex> g(mutex_);
  auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const QXYonCookie& c) { return sameKey(c, cookie); });
  if (it != cookies_.end()) {
    *it = std::move(cookie);
  } else {
    cookies_.push_back(std::move(cookie));
  }
}

std::vector<QXYonCookie> QXYonCookieManager::cookies() const {
  std::lock_guard<std::mutex> g(mutex_);
  return cookies_;
}

bool QXYonCookieManager::deleteCookie(const QXYonCookie& cookie) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const QXYonCookie& c) { return sameKey(c, cookie); });
  if (it == cookies_.end()) return false;
  cookies_.erase(it);
  return true;
}

void QXYonCookieManager::deleteAllCookies() {
  std::lock_guard<std::mutex> g(mutex_);
  cookies_.clear();
}

std::string QXYonCookieManager::getCookieString(const std::string& url) const {
  auto u = vor::URL::parse(url);
  if (!u || !u->host) return std::string();
  bool https = lower(u->scheme) == "https";
  std::string path = u->path.empty() ? "/" : u->path;
  std::lock_guard<std::mutex> g(mutex_);
  std::string out;
  for (const QXYonCookie& c : cookies_) {
    if (!domainMatches(c.domain, *u->host) || !pathMatches(c.path, path) || (c.secure && !https)) continue;
    if (!out.empty()) out += "; ";
    out += c.name + "=" + c.value;
  }
  return out;
}

std::vector<QXYonCookie> QXYonCookieManager::cookiesForURL(const std::string& url) const {
  auto u = vor::URL::parse(url);
  if (!u || !u->host || u->host->empty()) return {};
  bool https = lower(u->scheme) == "https";
  std::string path = u->path.empty() ? "/" : u->path;
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<QXYonCookie> out;
  for (const QXYonCookie& c : cookies_) {
    if (!domainMatches(c.domain, *u->host) || !pathMatches(c.path, path) || (c.secure && !https)) continue;
    // The limit is inclusive: a cookie with expiresDate 100 is left out once now is 100. It is
    // only skipped here, so cookies() still lists it.
    if (!c.sessionOnly && c.expiresDate <= now) continue;
    out.push_back(c);
  }
  return out;
}

void QXYonCookieManager::deleteSessionCookies() {
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(cookies_, [](const QXYonCookie& c) { return c.sessionOnly; });
}
