#include "core/net/QXYonCookieManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

#include "core/base/LMRLOG.h"
#include "platform/foundation/URL.h"
#include "runtime/Ascii.h"

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

bool sameKey(const QXYonCookie& a, const QXYonCookie& b) {
  return a.name == b.name && a.path == b.path && equalsIgnoringCase(a.domain, b.domain);
}

// A domain without its leading "." (a domain cookie counts with its host's).
std::string_view bareDomain(const std::string& domain) {
  return !domain.empty() && domain[0] == '.' ? std::string_view(domain).substr(1) : std::string_view(domain);
}

bool domainMatches(const std::string& cookieDomain, const std::string& host) {
  std::string d = vor::asciiLower(cookieDomain), h = vor::asciiLower(host);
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
  // Changes asked meanwhile wait: made on the list alone, the jar would never see them.
  std::lock_guard<std::mutex> change(changeMutex_);
  store->setAll(cookies());
  std::lock_guard<std::mutex> g(mutex_);
  store_ = std::move(store);
  ++changes_;
}

void QXYonCookieManager::detachStore(bool keep) {
  // Without `keep` nothing is read from the jar (it is gone, or never became the store):
  // a change under way may finish on the list alone.
  std::unique_lock<std::mutex> change(changeMutex_, std::defer_lock);
  if (keep) change.lock();
  std::shared_ptr<QXYonCookieStore> s = store();
  std::optional<std::vector<QXYonCookie>> last;
  if (s && keep) last = s->all();
  std::lock_guard<std::mutex> g(mutex_);
  if (store_ == s) store_.reset();
  if (last) cookies_ = std::move(*last);
  ++changes_;
}

namespace {

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

vor::Result<void> QXYonCookieManager::storeCookie(QXYonCookie cookie) {
  if (cookie.path.empty()) cookie.path.push_back('/');
  auto refused = [&](const std::string& why) {
    // Written into one text in place: gcc 12's optimiser takes the cut copies joined with
    // `+` for copies out of bounds (-Warray-bounds).
    auto appendCut = [](std::string& to, const std::string& text, size_t most) -> std::string& {
      to.append(text, 0, most);
      if (text.size() > most) to.append("...");
      return to;
    };
    std::string message = "the cookie \"";
    appendCut(message, cookie.name, 64).append("\" for ");
    appendCut(message, cookie.domain, 256).append(" is not stored: ").append(why);
    return vor::Result<void>::failure(-1, message);
  };
  const size_t bytes = cookie.name.size() + cookie.value.size();
  if (bytes > kMaxCookieBytes) {
    return refused("its name and value are " + std::to_string(bytes) + " bytes, more than the " +
                   std::to_string(kMaxCookieBytes) + " a cookie may hold");
  }
  if (cookie.domain.size() > kMaxAttributeBytes || cookie.path.size() > kMaxAttributeBytes) {
    return refused("its domain or path is longer than " + std::to_string(kMaxAttributeBytes) + " bytes");
  }
  // A new cookie (none of its key yet) must find room among the live ones.
  auto noRoom = [&](const std::vector<QXYonCookie>& all) -> std::optional<std::string> {
    if (std::any_of(all.begin(), all.end(), [&](const QXYonCookie& c) { return sameKey(c, cookie); })) return {};
    const double now = secondsNow();
    const std::string_view domain = bareDomain(cookie.domain);
    size_t live = 0, ofDomain = 0;
    for (const QXYonCookie& c : all) {
      if (!c.sessionOnly && c.expiresDate <= now) continue;
      ++live;
      if (equalsIgnoringCase(bareDomain(c.domain), domain)) ++ofDomain;
    }
    if (ofDomain >= kMaxCookiesPerDomain) {
      return vor::asciiLower(std::string(domain)) + " has " + std::to_string(ofDomain) + " cookies, the most a domain may have";
    }
    if (live >= kMaxCookies) return "the store holds " + std::to_string(live) + " cookies, the most it keeps";
    return {};
  };
  std::lock_guard<std::mutex> change(changeMutex_);
  std::shared_ptr<QXYonCookieStore> s = store();
  // Counted on the list kept here, which holds every change made through this store: a
  // read of the jar for each change would cost a round trip with every cookie in it (the
  // browser bounds what its pages set themselves).
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (std::optional<std::string> why = noRoom(cookies_)) return refused(*why);
  }
  if (s) s->set(cookie);
  std::lock_guard<std::mutex> g(mutex_);
  ++changes_;
  auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const QXYonCookie& c) { return sameKey(c, cookie); });
  if (it != cookies_.end()) {
    *it = std::move(cookie);
  } else {
    cookies_.push_back(std::move(cookie));
  }
  return {};
}

void QXYonCookieManager::setCookie(QXYonCookie cookie) {
  if (auto stored = storeCookie(std::move(cookie)); !stored) LMRLOG::NSLog("vorland: " + stored.error().message);
}

std::vector<QXYonCookie> QXYonCookieManager::cookies() const {
  if (auto s = store()) {
    uint64_t before;
    {
      std::lock_guard<std::mutex> g(mutex_);
      before = changes_;
    }
    if (auto all = s->all()) {
      std::lock_guard<std::mutex> g(mutex_);
      // The mirror follows the jar, so that pages' cookies outlive a browser crash;
      // a list read before a change made meanwhile is older than the mirror.
      if (changes_ == before) cookies_ = *all;
      return *all;
    }
  }
  std::lock_guard<std::mutex> g(mutex_);
  return cookies_;
}

bool QXYonCookieManager::deleteCookie(const QXYonCookie& cookie) {
  std::lock_guard<std::mutex> change(changeMutex_);
  bool inStore = false;
  if (auto s = store()) {
    if (auto all = s->all()) {
      inStore = std::any_of(all->begin(), all->end(), [&](const QXYonCookie& c) { return sameKey(c, cookie); });
      if (inStore) s->remove(cookie);
    }
  }
  std::lock_guard<std::mutex> g(mutex_);
  ++changes_;
  auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const QXYonCookie& c) { return sameKey(c, cookie); });
  if (it == cookies_.end()) return inStore;
  cookies_.erase(it);
  return true;
}

void QXYonCookieManager::deleteAllCookies() {
  std::lock_guard<std::mutex> change(changeMutex_);
  if (auto s = store()) s->clear();
  std::lock_guard<std::mutex> g(mutex_);
  ++changes_;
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
  bool https = vor::asciiLower(u->scheme) == "https";
  std::string path = u->path.empty() ? "/" : u->path;
  double now = secondsNow();
  std::vector<QXYonCookie> out;
  for (const QXYonCookie& c : cookies()) {
    if (!domainMatches(c.domain, *u->host) || !pathMatches(c.path, path) || (c.secure && !https)) continue;
    if (!c.sessionOnly && c.expiresDate <= now) continue;
    out.push_back(c);
  }
  return out;
}

void QXYonCookieManager::deleteSessionCookies() {
  std::lock_guard<std::mutex> change(changeMutex_);
  if (auto s = store()) {
    if (auto all = s->all()) {
      for (const QXYonCookie& c : *all) {
        if (c.sessionOnly) s->remove(c);
      }
    }
  }
  std::lock_guard<std::mutex> g(mutex_);
  ++changes_;
  std::erase_if(cookies_, [](const QXYonCookie& c) { return c.sessionOnly; });
}
