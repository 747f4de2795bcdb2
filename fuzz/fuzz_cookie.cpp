// Set-Cookie texts as pages hand them to the navigator. The input is a URL and a
// header value, split at the first newline.
//
// Properties: a cookie read has a name without ";" or "=", a path starting with "/",
// and a domain that is the URL's host or a parent of it; stored for that URL it is
// sent back to it (at its own path, over https) unless it had lapsed, and a lapsed one
// removes what was there.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/QXYonSetCookie.h"
#include "fuzz/FuzzCheck.h"
#include "platform/foundation/URL.h"

using vorfuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string url(input.substr(0, nl));
  std::string_view header = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  const double now = 1'800'000'000;
  auto parsed = qx_parseSetCookie(header, url, now);
  if (!parsed) return 0;
  const QXYonCookie& c = parsed->cookie;
  if (c.name.empty() || c.name.find_first_of(";=") != std::string::npos) fail("a cookie name with ; or =: " + c.name);
  if (c.path.empty() || c.path[0] != '/') fail("a path not starting with /: " + c.path);
  auto u = vor::URL::parse(url);
  if (!u || !u->host) fail("a cookie for a URL without a host");
  std::string host;
  for (char ch : *u->host) host.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  std::string bare = !c.domain.empty() && c.domain[0] == '.' ? c.domain.substr(1) : c.domain;
  bool covers = host == bare ||
                (host.size() > bare.size() && host.compare(host.size() - bare.size(), bare.size(), bare) == 0 &&
                 host[host.size() - bare.size() - 1] == '.');
  if (!covers) fail("a domain that does not cover the host: " + c.domain + " for " + host);

  // Back to its own URL. Hosts the URL reader would not take again are left alone.
  vor::URL own = *u;
  own.scheme = "https";
  own.path = c.path;
  own.query.reset();
  own.fragment.reset();
  std::string ownText = own.toString();
  auto reparsed = vor::URL::parse(ownText);
  if (!reparsed || !reparsed->host || reparsed->path != c.path) return 0;
  // Past the store's bounds a cookie is refused (its own tests show that).
  if (c.name.size() + std::max<size_t>(c.value.size(), 3) > QXYonCookieManager::kMaxCookieBytes ||
      c.domain.size() > QXYonCookieManager::kMaxAttributeBytes || c.path.size() > QXYonCookieManager::kMaxAttributeBytes) {
    return 0;
  }
  QXYonCookieManager store;
  store.setCookie({c.name, "old", c.domain, c.path, false, true});
  if (!qx_storeSetCookie(store, header, url)) fail("a cookie read once is refused when stored");
  bool found = false;
  for (const QXYonCookie& sent : store.cookiesForURL(ownText)) found = found || sent.name == c.name;
  if (parsed->expired && found) fail("a lapsed cookie is still sent");
  // A Max-Age or Expires near now may lapse between reading and storing.
  if (!parsed->expired && !found && (c.sessionOnly || c.expiresDate > now + 3600)) {
    fail("a stored cookie is not sent back to its own URL: " + ownText);
  }
  return 0;
}
