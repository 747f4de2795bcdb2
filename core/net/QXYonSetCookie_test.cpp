/*
 * Checks the "Set-Cookie" parser against a table of headers and URLs, then its effect on a real
 * store. The table and the huge Max-Age test pass a fixed time, so expiry dates can be compared
 * exactly. The store test goes through the system clock, and so checks which cookies remain and
 * not their dates.
 */
#include "core/net/QXYonSetCookie.h"

#include <gtest/gtest.h>

namespace {

constexpr double kNow = 1'800'000'000;  // 2027

TEST(QXYonSetCookie, ParsesForTheURL) {
  // A row states only what differs from the defaults: path "/", neither secure nor HttpOnly,
  // session-only and not lapsed. A refused row stops after its ok field, as there is no cookie to
  // compare.
  struct Row {
    const char* header;
    const char* url;
    bool ok;
    const char* name = "", *value = "", *domain = "", *path = "/";
    bool secure = false, httpOnly = false, session = true, expired = false;
    // For Max-Age this is kNow plus the seconds, so 60 gives kNow + 60; for Expires it is the date
    // itself. A Max-Age of 0 or -5 gives kNow.
    double expires = 0;
  } rows[] = {
      {"a=1", "https://Shop.Example.com/x/y", true, "a", "1", "shop.example.com", "/x"},
      {" a = 1 ; path=/p", "https://h.test/", true, "a", "1", "h.test", "/p"},
      {"a=1; Path=relative", "https://h.test/q/r", true, "a", "1", "h.test", "/q"},
      {"a=", "https://h.test", true, "a", "", "h.test", "/"},
      {"a=b=c", "https://h.test/", true, "a", "b=c", "h.test", "/"},
      {"a=1; DOMAIN=.Example.com", "https://www.example.com/", true, "a", "1", ".example.com", "/"},
      {"a=1; Domain=example.com", "https://example.com/", true, "a", "1", ".example.com", "/"},
      {"a=1; Domain=notexample.com", "https://example.com/", false},
      {"a=1; Domain=ample.com", "https://example.com/", false},
      {"a=1; Domain=other.test", "https://example.com/", false},
      {"a=1; Domain=com", "https://example.com/", false},
      {"a=1; Domain=.COM", "https://example.com/", false},
      {"a=1; Domain=localhost", "http://localhost/", true, "a", "1", ".localhost", "/"},
      {"a=1; secure; HTTPONLY", "https://h.test/", true, "a", "1", "h.test", "/", true, true},
      {"a=1; Max-Age=60", "https://h.test/", true, "a", "1", "h.test", "/", false, false, false, false, kNow + 60},
      {"a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "https://h.test/", true, "a", "1", "h.test", "/",
       false, false, false, false, kNow + 60},
      {"a=1; Max-Age=0", "https://h.test/", true, "a", "1", "h.test", "/", false, false, false, true, kNow},
      {"a=1; Max-Age=-5", "https://h.test/", true, "a", "1", "h.test", "/", false, false, false, true, kNow},
      {"a=1; Max-Age=soon", "https://h.test/", true, "a", "1", "h.test", "/"},
      {"a=1; Expires=Wed, 01 Jan 2098 00:00:00 GMT", "https://h.test/", true, "a", "1", "h.test", "/", false, false,
       false, false, 4039372800},
      {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "https://h.test/", true, "a", "1", "h.test", "/", false, false,
       false, true, 0},
      {"a=1; Expires=garbage", "https://h.test/", true, "a", "1", "h.test", "/"},
      {"novalue", "https://h.test/", false},
      {"a\r\nX-Injected: 1=v", "https://h.test/", false},
      {"a=v\r\nX-Injected: 1", "https://h.test/", false},
      {"a=v\x7f", "https://h.test/", false},
      {"a=\tv", "https://h.test/", true, "a", "v", "h.test", "/"},
      {"a=1; Path=/\r\n", "https://h.test/", false},
      {"siiiip://h.test\nsid=x; Max-Age=0", "httiiiip://@.test", false},
      {"a=1", "https://.test/", false},
      {"=1", "https://h.test/", false},
      {"a=1", "not a url", false},
      {"a=1", "file:///etc/passwd", false},
  };
  for (const Row& r : rows) {
    auto p = qx_parseSetCookie(r.header, r.url, kNow);
    // Fatal, because a wrong outcome would leave the checks below without a cookie to read or let
    // a refusal pass unseen.
    ASSERT_EQ(p.has_value(), r.ok) << r.header << " for " << r.url;
    if (!p) continue;
    const QXYonCookie& c = p->cookie;
    EXPECT_EQ(c.name, r.name) << r.header;
    EXPECT_EQ(c.value, r.value) << r.header;
    EXPECT_EQ(c.domain, r.domain) << r.header;
    EXPECT_EQ(c.path, r.path) << r.header;
    EXPECT_EQ(c.secure, r.secure) << r.header;
    EXPECT_EQ(c.httpOnly, r.httpOnly) << r.header;
    EXPECT_EQ(c.sessionOnly, r.session) << r.header;
    EXPECT_EQ(p->expired, r.expired) << r.header;
    // A session-only cookie has no meaningful date, so its field is left unchecked.
    if (!r.session) {
      EXPECT_EQ(c.expiresDate, r.expires) << r.header;
    }
  }
}

TEST(QXYonSetCookie, AHugeMaxAgeNeverLapses) {
  // More digits than a long long holds. The parser must take this as the far future, not drop the
  // attribute, which would leave a session-only cookie with date 0.
  auto p = qx_parseSetCookie("a=1; Max-Age=99999999999999999999999", "https://h.test/", kNow);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->expired);
  // Asks only for a date over 1e15 seconds ahead, some thirty million years, without fixing the
  // exact value.
  EXPECT_GT(p->cookie.expiresDate, kNow + 1e15);
}

TEST(QXYonSetCookie, StoringALapsedCookieRemovesItsKey) {
  QXYonCookieManager store;
  ASSERT_TRUE(qx_storeSetCookie(store, "a=1; Path=/", "https://h.test/"));
  // Max-Age makes b a lasting cookie, while a above is session-only; the session clean-up further
  // down relies on this difference.
  ASSERT_TRUE(qx_storeSetCookie(store, "b=2; Path=/; Max-Age=600", "https://h.test/"));
  ASSERT_EQ(store.cookiesForURL("https://h.test/").size(), 2u);
  // The value differs from the stored one on purpose: host, path and name alone pick the cookie to
  // remove. True is returned, since the header itself is valid.
  ASSERT_TRUE(qx_storeSetCookie(store, "a=x; Path=/; Max-Age=0", "https://h.test/"));
  EXPECT_EQ(store.getCookieString("https://h.test/"), "b=2");
  // Only b is left and it has a lifetime, so clearing session cookies must change nothing.
  store.deleteSessionCookies();
  EXPECT_EQ(store.getCookieString("https://h.test/"), "b=2");
  // A text without "=" gives no cookie, which is the one case reported as false.
  EXPECT_FALSE(qx_storeSetCookie(store, "broken", "https://h.test/"));
}

}  // namespace
