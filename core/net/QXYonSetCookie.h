// Reading a "Set-Cookie" header value for the URL that sent it (the RFC 6265 subset the
// platform's cookie parser gives): the first "name=value" pair, then the attributes
// Expires, Max-Age (which wins over Expires), Domain, Path, Secure and HttpOnly,
// compared without case; unknown attributes are ignored.
//
// - Without Domain the cookie is host-only (its domain is the URL's host). A Domain
//   must be the host or a parent of it with a dot in it ("com" would reach every site
//   under it), else the cookie is refused; it is stored with a leading "." (a domain
//   cookie). A list of public suffixes ("co.uk") is not consulted.
// - Without a Path starting with "/" the path is the URL's folder ("/a/b" -> "/a").
// - A cookie with neither Expires nor Max-Age is session-only. A lapsed one (Max-Age 0
//   or less, Expires in the past) is returned with `expired` set: storing it means
//   removing the stored cookie of the same key.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/net/QXYonCookieManager.h"

struct QXYonParsedCookie {
  QXYonCookie cookie;
  bool expired = false;
};

// Nothing for a URL without a host (or one starting with "."), a text with a control
// character other than tab, a pair without "=" or with an empty name, or a Domain that
// does not cover the host. `now` is seconds since 1970.
std::optional<QXYonParsedCookie> qx_parseSetCookie(std::string_view header, const std::string& url, double now);

// Stores what `qx_parseSetCookie` gives (a lapsed cookie removes its key); false when
// the text gave no cookie.
bool qx_storeSetCookie(QXYonCookieManager& store, std::string_view header, const std::string& url);
