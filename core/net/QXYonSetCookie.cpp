/*
 * Turns one "Set-Cookie" header value into a cookie for the URL that sent it, and applies it to a
 * store. The parser first settles host, name and value, then fills in defaults that the attributes
 * override one by one, and works out the lifetime last, when both kinds of expiry are known. The
 * storing function reads the system clock, passes it to the parser, and deletes or sets the cookie
 * by the lapsed flag.
 */
#include "core/net/QXYonSetCookie.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>

#include "platform/foundation/URL.h"
#include "runtime/Ascii.h"

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Cuts the path at its last slash: "/x/y" gives "/x", while "/x" gives "/" because its only slash
// is the first character.
std::string defaultPath(const std::string& urlPath) {
  if (urlPath.empty() || urlPath[0] != '/') return "/";
  size_t slash = urlPath.rfind('/');
  return slash == 0 ? "/" : urlPath.substr(0, slash);
}

}  // namespace

std::optional<QXYonParsedCookie> qx_parseSetCookie(std::string_view header, const std::string& url, double now) {
  auto u = vor::URL::parse(url);
  if (!u || !u->host || u->host->empty()) return std::nullopt;
  std::string host = vor::asciiLower(*u->host);
  // No host name starts with a dot (a stored domain with one means "and below").
  if (host[0] == '.') return std::nullopt;

  size_t semi = header.find(';');
  std::string_view pair = header.substr(0, semi);
  // The first "=" splits the pair, so "a=b=c" has the value "b=c".
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  QXYonParsedCookie out;
  QXYonCookie& c = out.cookie;
  c.name = std::string(trim(pair.substr(0, eq)));
  c.value = std::string(trim(pair.substr(eq + 1)));
  if (c.name.empty()) return std::nullopt;
  // Control characters (a line break would end the "Cookie" header a request sends).
  for (unsigned char ch : header) {
    if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return std::nullopt;
  }
  c.domain = host;
  c.path = defaultPath(u->path);

  std::optional<double> maxAge, expires;
  // Without the npos test, adding 1 would wrap to 0 and the pair itself would be read as an
  // attribute.
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
  while (!rest.empty()) {
    size_t next = rest.find(';');
    std::string_view attr = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    size_t aeq = attr.find('=');
    std::string key = vor::asciiLower(trim(attr.substr(0, aeq)));
    std::string_view value = aeq == std::string_view::npos ? std::string_view() : trim(attr.substr(aeq + 1));
    if (key == "expires") {
      // curl_getdate needs a terminated string, hence the copy. It gives -1 for a date it cannot
      // read, and the attribute is then ignored.
      time_t t = curl_getdate(std::string(value).c_str(), nullptr);
      if (t != -1) expires = static_cast<double>(t);
    } else if (key == "max-age") {
      long long secs = 0;
      bool negative = !value.empty() && value[0] == '-';
      std::string_view digits = negative ? value.substr(1) : value;
      // The whole text must be digits: "60" counts, "soon" or "60s" is ignored. On overflow the
      // pointer still ends past the digits, so the error code tells the two apart.
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), secs);
      if (!digits.empty() && p == digits.data() + digits.size()) {
        // Too many digits to hold: as far in the future (or past) as it says.
        double d = ec == std::errc() ? static_cast<double>(secs) : std::numeric_limits<double>::max();
        maxAge = negative ? -d : d;
      }
    } else if (key == "domain") {
      std::string d = vor::asciiLower(value);
      if (!d.empty() && d[0] == '.') d.erase(0, 1);
      // An empty Domain leaves the domain as it was.
      if (d.empty()) continue;
      // The dot before the suffix matters: "notexample.com" ends in "example.com" but is not below
      // it.
      bool covers = host == d || (host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
                                  host[host.size() - d.size() - 1] == '.');
      // A top-level name ("com") would reach every site under it.
      if (!covers || (d != host && d.find('.') == std::string::npos)) return std::nullopt;
      c.domain = "." + d;
    } else if (key == "path") {
      if (!value.empty() && value[0] == '/') c.path = std::string(value);
    } else if (key == "secure") {
      c.secure = true;
    } else if (key == "httponly") {
      c.httpOnly = true;
    }
  }
  if (maxAge) {
    c.sessionOnly = false;
    // Zero counts as lapsed, and the date then becomes the present moment instead of a time in the
    // past.
    out.expired = *maxAge <= 0;
    c.expiresDate = out.expired ? now : std::min(now + *maxAge, std::numeric_limits<double>::max());
  } else if (expires) {
    c.sessionOnly = false;
    c.expiresDate = *expires;
    out.expired = *expires <= now;
  }
  return out;
}

bool qx_storeSetCookie(QXYonCookieManager& store, std::string_view header, const std::string& url) {
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto parsed = qx_parseSetCookie(header, url, now);
  if (!parsed) return false;
  if (parsed->expired) {
    // Deletion goes by domain, path and name, so the lapsed header's value plays no part.
    store.deleteCookie(parsed->cookie);
  } else {
    store.setCookie(std::move(parsed->cookie));
  }
  // True means the header was a valid cookie, even if the store refused it or had nothing to
  // delete.
  return true;
}
