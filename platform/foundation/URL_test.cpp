/*
 * Checks URL parsing, composing, reference resolution, file URLs and percent coding against
 * literal text. Most tests are tables: a row holds an input and the wanted result, and one loop
 * runs the rows and names the failing input. Parsed values are passed on to `toString`,
 * `resolvedAgainst` and `filePath`, so a change in `parse` can show up in several tests at once.
 * The file URL test also changes the process's working directory and has to put it back.
 */
#include "platform/foundation/URL.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/foundation/testing/TempDir.h"

namespace vor {
namespace {

using Opt = std::optional<std::string>;

TEST(URLTest, ParsesComponentsAndComposesThemBack) {
  struct {
    const char* text;
    const char* scheme;
    Opt user, password, host;
    std::optional<uint16_t> port;
    const char* path;
    Opt query, fragment;
  } cases[] = {
      {"http://us%40r:pw@Example.com:8080/a/b%20c?q=1&r=/?#frag", "http", "us%40r", "pw", "Example.com", 8080,
       "/a/b%20c", "q=1&r=/?", "frag"},
      {"https://h", "https", {}, {}, "h", {}, "", {}, {}},
      {"http://h/?", "http", {}, {}, "h", {}, "/", "", {}},  // an empty query is not none
      {"http://h/#", "http", {}, {}, "h", {}, "/", {}, ""},
      {"file:///tmp/a%20b", "file", {}, {}, "", {}, "/tmp/a%20b", {}, {}},
      {"mailto:x@y.z", "mailto", {}, {}, {}, {}, "x@y.z", {}, {}},
      {"http://[::1]:80/x", "http", {}, {}, "[::1]", 80, "/x", {}, {}},
      {"http://h:/x", "http", {}, {}, "h", {}, "/x", {}, {}},
      {"/relative/path?x", "", {}, {}, {}, {}, "/relative/path", "x", {}},
      {"../up#f", "", {}, {}, {}, {}, "../up", {}, "f"},
      {"//host/p", "", {}, {}, "host", {}, "/p", {}, {}},
      {"", "", {}, {}, {}, {}, "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto url = URL::parse(c.text);
    // Ends the whole test rather than the row, because the checks below dereference `url`.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->user, c.user);
    EXPECT_EQ(url->password, c.password);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->fragment, c.fragment);
    // The string_view makes this compare characters; two `const char*` would compare addresses.
    if (std::string_view(c.text) != "http://h:/x") {  // an empty port is dropped
      EXPECT_EQ(url->toString(), c.text);
    }
  }
}

// The rows break different rules: 99999 is above the port limit of 65535, "8x" is not a number, a
// scheme cannot start with "1" or "-", "[::1" lacks its closing bracket, and "#a#b" and "u@v@h"
// repeat a delimiter that may appear once.
TEST(URLTest, RefusesWhatTheGrammarDoesNotAllow) {
  const char* bad[] = {
      "http://a b/",    "http://h/%zz",  "http://h/%4",   "http://h:99999/", "http://h:8x/",
      "1http://x",      "a:b c",         "http://h/\xc3\xbc", "http://h/<x>",  "http://[::1/",
      "http://h/a|b",   "http://h/#a#b", "http://h/\"",   "http://u@v@h/",   "-x:y",
  };
  for (const char* text : bad) EXPECT_FALSE(URL::parse(text).has_value()) << text;
}

TEST(URLTest, ResolvesReferencesAgainstABase) {
  // The reference resolution examples of RFC 3986, normal and abnormal.
  auto base = URL::parse("http://a/b/c/d;p?q").value();
  // The base path is "/b/c/d;p". A relative path replaces what follows the last "/", so "g" gives
  // "/b/c/g". In "../../../g" the third ".." finds nothing left to remove and is dropped, giving
  // "/g". The base query survives only when the reference has neither path nor query: "#s" keeps
  // "?q", "?y" replaces it.
  struct {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
  };
  for (const auto& c : cases) {
    auto ref = URL::parse(c.ref);
    ASSERT_TRUE(ref.has_value()) << c.ref;
    EXPECT_EQ(ref->resolvedAgainst(base).toString(), c.want) << c.ref;
  }
  EXPECT_EQ(URL::parse("x").value().resolvedAgainst(URL::parse("http://h").value()).toString(), "http://h/x");
}

// Without an authority, a path that begins "//" once its dot segments are gone would
// read back as a host ("file:" + "//etc/passwd" is the host "etc"): the result gets an
// empty authority, so its text means its path.
TEST(URLTest, AResolvedPathStartingWithTwoSlashesIsNeverReadAsAHost) {
  // In the first row, removing "/." from "/.//etc/passwd" leaves "//etc/passwd"; "file:" plus an
  // empty authority "//" plus that path gives four slashes. In the last, "..//h/p" merges with
  // "/a" to "/..//h/p", which reduces to "//h/p". The "x:" row has its own scheme, so nothing
  // comes from the base.
  struct {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"file:/a/b", "/.//etc/passwd", "file:////etc/passwd"},
      {"c2:x", "/.//", "c2:////"},
      {"file:/a/b", "x:/.//h/p", "x:////h/p"},
      {"file:/a", "..//h/p", "file:////h/p"},
  };
  for (const auto& c : cases) {
    URL resolved = URL::parse(c.ref).value().resolvedAgainst(URL::parse(c.base).value());
    EXPECT_EQ(resolved.toString(), c.want) << c.ref;
    // Equality compares every component, so the resolved value itself must hold the empty host,
    // not just print one. A text that fails to parse compares unequal.
    EXPECT_TRUE(URL::parse(resolved.toString()) == resolved) << c.ref;
  }
  auto file = URL::parse("/.//etc/passwd").value().resolvedAgainst(URL::parse("file:/a").value());
  EXPECT_EQ(file.filePath(), "//etc/passwd");
}

TEST(URLTest, FileURLs) {
  // The input is a plain path, so "%41" is three characters and becomes "%2541". `percentEncode`
  // alone would keep it as an escape, and the path would read back as "A".
  auto url = URL::fileURLWithPath("/tmp/a b%41\xc3\xbc;.txt");
  EXPECT_EQ(url.toString(), "file:///tmp/a%20b%2541%C3%BC%3B.txt");  // "%" is a character here
  EXPECT_TRUE(url.isFileURL());
  EXPECT_EQ(url.filePath(), "/tmp/a b%41\xc3\xbc;.txt");
  EXPECT_EQ(URL::parse(url.toString())->filePath(), url.filePath());
  EXPECT_EQ(URL::fileURLWithPath("/tmp/dir", true).toString(), "file:///tmp/dir/");

  // The scheme matches in any case, "localhost" counts as this machine, and the trailing "/" is
  // dropped.
  EXPECT_EQ(URL::parse("FILE://localhost/x/y/")->filePath(), "/x/y");
  EXPECT_EQ(URL::parse("file:/x")->filePath(), "/x");
  EXPECT_EQ(URL::parse("file:///")->filePath(), "/");
  EXPECT_EQ(URL::parse("file://other/x")->filePath(), std::nullopt);
  EXPECT_EQ(URL::parse("file:///bad%FF")->filePath(), std::nullopt);
  // "%00" decodes to a NUL, where a C file call would stop reading: it would see "/etc/passwd"
  // while the string goes on to name another path.
  EXPECT_EQ(URL::parse("file:///etc/passwd%00/../../tmp/x")->filePath(), std::nullopt);
  EXPECT_EQ(URL::parse("http://h/x")->filePath(), std::nullopt);

  TempDir dir;
  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here for the restore below.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // An EXPECT, not an ASSERT, so that a mismatch still reaches the `chdir` back.
  EXPECT_EQ(URL::fileURLWithPath("rel/x").filePath(), dir / "rel/x");
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(PercentEncoding, EncodeKeepsValidEscapes) {
  using S = PercentEncodeSet;
  // A "%" is judged by the two characters after it. In "%zz%4%" none of the three starts an
  // escape, so each becomes "%25". "%e9" stays, lower case included, although the byte alone is
  // not UTF-8: encoding checks the escape's form, not its meaning.
  struct {
    S set;
    const char* in;
    const char* want;
  } cases[] = {
      {S::Query, "a b&c=d/e?f:g@h;i+j", "a%20b&c=d/e?f:g@h;i+j"},
      {S::Fragment, "x#y z", "x%23y%20z"},
      {S::Path, "/a b/c;d?e", "/a%20b/c%3Bd%3Fe"},
      {S::Unreserved, "a/b&c=d e-_.~", "a%2Fb%26c%3Dd%20e-_.~"},
      {S::Query, "caf\xc3\xa9", "caf%C3%A9"},
      {S::Query, "100%25 done", "100%25%20done"},   // an existing escape is kept
      {S::Query, "%zz%4%", "%25zz%254%25"},          // a bare "%" is escaped
      {S::Query, "%e9", "%e9"},
      {S::Path, "<\"|>\x01", "%3C%22%7C%3E%01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncode(c.in, c.set), c.want) << c.in;
    // Encoded output must be a fixed point: the "%25" made from a bare "%" is itself a valid
    // escape and is kept the second time.
    EXPECT_EQ(percentEncode(c.want, c.set), c.want) << "twice: " << c.in;
  }
}

TEST(PercentEncoding, DecodeIsStrict) {
  // `{}` wants a refusal and "" a successful empty result. "%FF" is a well-formed escape, but the
  // byte FF never occurs in UTF-8.
  struct {
    const char* in;
    Opt want;
  } cases[] = {
      {"a%20b", "a b"}, {"%C3%A9", "\xc3\xa9"}, {"%c3%a9", "\xc3\xa9"}, {"a+b", "a+b"}, {"", ""},
      {"%zz", {}},      {"%4", {}},             {"%", {}},              {"%FF", {}},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vor
