/*
 * Checks what a request may carry and whom it may talk to: cookies go through the shared store,
 * credentials stay with the first host, and a server's certificate must lead to a trusted
 * authority. The fixture tests send real requests to a local server and read both sides, the
 * events the page gets and the headers the server received. The TLS test builds its own
 * application and server, since it needs its own certificates. The last test checks URL escaping
 * alone.
 */
#include "plugins/xhr/testing/XHRFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace vor::xhr::testing;

TEST_F(KXXHRTest, CookiesAreTheCoreStoresAndCredentialsStayWithTheirHost) {
  open("s", server_.url("/set-cookie"));
  fetch("s", "cb-s");
  auto cookies = QXYonCookieManager::sharedManager().cookies();
  ASSERT_EQ(cookies.size(), 1u);  // example.com's is not 127.0.0.1's to set
  EXPECT_EQ(cookies[0].name, "sid");
  EXPECT_EQ(cookies[0].domain, "127.0.0.1");

  // Redirected to another host: the page's credentials and the first host's cookies
  // stay behind; other headers go on.
  server_.server().Get("/away", [this](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server_.url("/echo", "localhost"));
  });
  // Both a user with password and an Authorization header are given; the first host must see the
  // header, "Bearer t", not Basic credentials. The cookie expected there was stored by request "s"
  // above, so the order of the two matters.
  open("x", server_.url("/away"), Json{"user", "secret"});
  auto events = fetch("x", "cb-x", nullptr, Json{{"Authorization", "Bearer t"}, {"X-Other", "1"}});
  EXPECT_EQ(events.back().message["readyState"], 4);
  auto first = server_.requestsFor("/away").at(0);
  EXPECT_EQ(first.header("Authorization"), "Bearer t");
  EXPECT_EQ(first.header("Cookie"), "sid=abc");
  auto second = server_.requestsFor("/echo").at(0);
  EXPECT_EQ(second.header("Authorization"), "");
  EXPECT_EQ(second.header("Cookie"), "");
  EXPECT_EQ(second.header("X-Other"), "1");

  // Without an Authorization header, the user and password are sent as Basic credentials. Index 1
  // below is the second visit to each path, after request "x".
  open("y", server_.url("/away"), Json{"user", "secret"});
  fetch("y", "cb-y");
  EXPECT_EQ(server_.requestsFor("/away").at(1).header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(server_.requestsFor("/echo").at(1).header("Authorization"), "");
}

TEST_F(KXXHRTest, HttpOnlyCookiesStayHttpOnlyAndSetCookieIsNotShown) {
  server_.server().Get("/http-only", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "sid=abc; Path=/; HttpOnly");
    res.set_header("Set-Cookie", "seen=1; Path=/");
    res.set_header("X-Kept", "1");
    res.set_content("ok", "text/plain");
  });
  open("h", server_.url("/http-only"));
  auto events = fetch("h", "cb-h");
  // Guards the loop: if no event carried headers, its checks would pass without having run.
  bool sawHeaders = false;
  for (const auto& e : events) {
    if (!e.message.contains("header")) continue;
    sawHeaders = true;
    for (const auto& [name, value] : e.message["header"].items()) {
      std::string n = name;
      // Header names are case-insensitive, so the name is lowered before it is compared.
      std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
      EXPECT_NE(n, "set-cookie") << value;
    }
    EXPECT_EQ(e.message["header"].value("X-Kept", ""), "1");
  }
  EXPECT_TRUE(sawHeaders);
  std::map<std::string, bool> httpOnly;
  for (const auto& c : QXYonCookieManager::sharedManager().cookies()) httpOnly[c.name] = c.httpOnly;
  // Comparing the whole map also fails on a cookie that should not be there.
  EXPECT_EQ(httpOnly, (std::map<std::string, bool>{{"seen", false}, {"sid", true}}));
}

TEST(KXXHRTlsTest, CertificatesAreVerifiedAlwaysAgainstTheTrustedAuthorities) {
  vor::TempDir dir;
  auto certs = TestCertificates::make(dir / "certs");
  ASSERT_TRUE(certs.ok());
  LoopbackServer server(certs.serverCertPem, certs.serverKeyPem);
  server.server().Get("/hi", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  ASSERT_TRUE(server.start());
  vor::ScopedTrustedCA trust;
  {
    LMRTestApplication t(Json{{"features", {{"XHR", "KXXHR"}}}});
    t.app()->appInfo()->setDefSSLActive(false);  // asks for no checks: not honoured
    // The uuid doubles as the callback id, so each run needs a new one: `answersFor` would
    // otherwise return an earlier run's answers too. The wait ends at the first answer that is not
    // kept, which is the closing event.
    auto run = [&](const std::string& uuid) {
      EXPECT_TRUE(t.call("XHR", "open", Json{uuid, "GET", server.url("/hi")}).ok());
      EXPECT_TRUE(t.call("XHR", "send", Json{uuid, uuid}).ok());
      t.loop().runUntil([&] {
        auto a = t.sink().answersFor(uuid);
        return !a.empty() && !a.back().keepCallback;
      }, kBound);
      return t.sink().answersFor(uuid);
    };
    // The handshake fails before any response, hence status 0.
    EXPECT_EQ(run("untrusted").back().message, failedWith(0));
    // The variables curl and OpenSSL users set: the curl tool's own, OpenSSL's file and
    // OpenSSL's folder of hashed certificates.
    std::string hashed = dir / "hashed";
    // OpenSSL looks up a folder's certificates by hashed file names, so copying the PEM file is
    // not enough; the `openssl` tool must be installed.
    ASSERT_EQ(std::system(("mkdir -p '" + hashed + "' && cp '" + certs.caPem + "' '" + hashed +
                           "/ca.pem' && openssl rehash '" + hashed + "' >/dev/null 2>&1").c_str()), 0);
    const std::pair<const char*, std::string> ways[] = {
        {"SSL_CERT_FILE", certs.caPem}, {"CURL_CA_BUNDLE", certs.caPem}, {"SSL_CERT_DIR", hashed}};
    for (const auto& [variable, value] : ways) {
      vor::ScopedTrustedCA only;
      ::setenv(variable, value.c_str(), 1);
      auto trusted = run(std::string("trusted-") + variable);
      // Asserted, not expected: with fewer answers the index `size() - 2` would wrap around.
      ASSERT_GE(trusted.size(), 2u) << variable;
      EXPECT_EQ(trusted[trusted.size() - 2].message["responseText"], "hi") << variable;
    }
  }
  EXPECT_TRUE(KWNetConnection::waitIdleForTesting(kBound));
}

TEST(QXURLEncodeTest, EscapesOnlyWhatCannotStandInAnAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/a%20b", "http://h/a%20b"},
      {"http://h/?q=1&r=a/b#f", "http://h/?q=1&r=a/b#f"},
      {"http://h/\xe4\xb8\xad", "http://h/%E4%B8%AD"},
      {"http://h/\"<>\\^`{|}", "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"http://h/\r\n", "http://h/%0D%0A"},
  };
  // The cases show that "%20" does not become "%2520", that a non-ASCII character is escaped byte
  // by byte, and that CR and LF become "%0D%0A".
  for (const auto& [in, out] : cases) EXPECT_EQ(qx_URLEncode(in), out) << in;
}

}  // namespace
