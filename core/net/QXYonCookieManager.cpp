#include "core/net/QXYonCookieManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/foundation/URL.h"

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool sameKey(const QXYonCookie& a, const QXYonCookie& b) {
  return lower(a.domain) == lower(b.domain) && a.path == b.path && a.name == b.name;
}

bool domainMatches(const std::string& cookieDomain, const std::string& host) {
  std::string d = lower(cookieDomain), h = lower(host);
  if (d.empty()) return false;
  if (d[0] == '.') {
    std::string bare = d.substr(1);
    return h == bare || (h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0);
  }
  return h == d;
}

bool pathMatches(const std::string& cookiePath, const std::string& path) {
  if (cookiePath.empty() || cookiePath == "/") return true;
  if (path.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return path.size() == cookiePath.size() || cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

}  // namespace

QXYonCookieManager& QXYonCookieManager::sharedManager() {
  static QXYonCookieManager* const m = new QXYonCookieManager();  // lives for the process
  return *m;
}

std::shared_ptr<QXYonCookieStore> QXYonCookieManager::store() const {
  std::lock_guard<std::mutex> g(mutex_);
  return store_;
}

void QXYonCookieManager::attachStore(std::shared_ptr<QXYonCookieStore> store) {
  std::vector<QXYonCookie> kept = cookies();
  for (const QXYonCookie& c : kept) store->set(c);
  std::lock_guard<std::mutex> g(mutex_);
  store_ = std::move(store);
}

void QXYonCookieManager::detachStore(bool keep) {
  std::shared_ptr<QXYonCookieStore> s = store();
  std::optional<std::vector<QXYonCookie>> last;
  if (s && keep) last = s->all();
  std::lock_guard<std::mutex> g(mutex_);
  if (store_ == s) store_.reset();
  if (last) cookies_ = std::move(*last);
}

void QXYonCookieManager::setCookie(QXYonCookie cookie) {
  if (cookie.path.empty()) cookie.path.push_back('/');
  if (auto s = store()) s->set(cookie);
  std::lock_guard<std::mutex> g(mutex_);
  auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const QXYonCookie& c) { return sameKey(c, cookie); });
  if (it != cookies_.end()) {
    *it = std::move(cookie);
  } else {
    cookies_.push_back(std::move(cookie));
  }
}

std::vector<QXYonCookie> QXYonCookieManager::cookies() const {
  if (auto s = store()) {
    if (auto all = s->all()) {
      std::lock_guard<std::mutex> g(mutex_);
      // The mirror follows the jar, so that pages' cookies outlive a browser crash.
      cookies_ = *all;
      return *all;
    }
  }
  std::lock_guard<std::mutex> g(mutex_);
  return cookies_;
}

bool QXYonCookieManager::deleteCookie(const QXYonCookie& cookie) {
  bool inStore = false;
  if (auto s = store()) {
    if (auto all = s->all()) {
      inStore = std::any_of(all->begin(), all->end(), [&](const QXYonCookie& c) { return sameKey(c, cookie); });
      if (inStore) s->remove(cookie);
    }
  }
  std::lock_guard<std::mutex> g(mutex_);
  auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const QXYonCookie& c) { return sameKey(c, cookie); });
  if (it == cookies_.end()) return inStore;
  cookies_.erase(it);
  return true;
}

void QXYonCookieManager::deleteAllCookies() {
  if (auto s = store()) s->clear();
  std::lock_guard<std::mutex> g(mutex_);
  cookies_.clear();
}

std::string QXYonCookieManager::getCookieString(const std::string& url) const {
  std::string out;
  for (const QXYonCookie& c : cookiesForURL(url)) {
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
  std::vector<QXYonCookie> out;
  for (const QXYonCookie& c : cookies()) {
    if (!domainMatches(c.domain, *u->host) || !pathMatches(c.path, path) || (c.secure && !https)) continue;
    if (!c.sessionOnly && c.expiresDate <= now) continue;
    out.push_back(c);
  }
  return out;
}

void QXYonCookieManager::deleteSessionCookies() {
  if (auto s = store()) {
    if (auto all = s->all()) {
      for (const QXYonCookie& c : *all) {
        if (c.sessionOnly) s->remove(c);
      }
    }
  }
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(cookies_, [](const QXYonCookie& c) { return c.sessionOnly; });
}
