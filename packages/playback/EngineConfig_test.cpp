/*
 * Checks the option store and its translation into engine settings without opening any input. The
 * tests fill a VLPlayerOptions, build a config for a URL, and look keys up in the resulting format
 * list through find.
 */
#include "packages/playback/EngineConfig.h"

#include <gtest/gtest.h>

namespace vor::playback {
namespace {

// Returns the first match. The marker text keeps a missing key distinct from one present with an
// empty value.
std::string find(const OptionList& list, const std::string& key) {
  for (auto& [k, v] : list)
    if (k == key) return v;
  return "<absent>";
}

// The dump also pins order and type: the replaced user agent keeps its first place, and the
// integer is written without quotes. The write to category 9, which is outside the enum, must
// leave no trace.
TEST(VLPlayerOptions, StartsWithTheEngineDefaultsAndReadsFormatOptionsBack) {
  auto o = VLPlayerOptions::optionsByDefault();
  EXPECT_EQ(o->formatOptions()["user-agent"], VLPlayerOptions::defaultUserAgent());
  o->setFormatOptionValue("headers", "Referer:x\r\n");
  o->setFormatOptionIntValue("reconnect", 2);
  o->setFormatOptionValue("user-agent", "Page/1");  // replaced in place
  o->setOptionIntValue(static_cast<VLOptionCategory>(9), "ignored", 1);
  EXPECT_EQ(o->formatOptions().dump(),
            R"({"user-agent":"Page/1","headers":"Referer:x\r\n","reconnect":2})");
  o->setPlayerOptionIntValue("vol", 512);
  o->setCodecOptionIntValue("skip_loop_filter", 48);
  o->setSwsOptionIntValue("sws_flags", 4);
  EXPECT_EQ(o->entries(VLOptionCategoryPlayer).size(), 1u);
  EXPECT_EQ(VLPlayerOptions::text(o->entries(VLOptionCategorySws)[0].second), "4");
}

// Covers the four combinations of the two agent keys. The first two rows leave the default in
// "user-agent", which must not beat a "user_agent" that was set.
TEST(EngineConfig, UserAgentPrecedence) {
  struct Row {
    const char* page;  // "user-agent"; null leaves the engine default in place
    const char* core;  // "user_agent"; null: not set
    std::string sent;
  };
  const Row rows[] = {
      {nullptr, nullptr, VLPlayerOptions::defaultUserAgent()},
      {nullptr, "Core/1", "Core/1"},
      {"Page/2", "Core/1", "Page/2"},
      {"Page/2", nullptr, "Page/2"},
  };
  for (const Row& r : rows) {
    auto o = VLPlayerOptions::optionsByDefault();
    if (r.core) o->setFormatOptionValue("user_agent", r.core);
    if (r.page) o->setFormatOptionValue("user-agent", r.page);
    EngineConfig c = makeEngineConfig("https://media.example/v.mp4", *o);
    EXPECT_EQ(find(c.format, "user_agent"), r.sent);
    // The hyphenated key is only an input to the choice and must not reach FFmpeg beside the
    // chosen one.
    EXPECT_EQ(find(c.format, "user-agent"), "<absent>");
  }
}

// One set of options is run against an HTTP and an RTMP source, so differences in the result come
// from the source alone.
TEST(EngineConfig, EngineOwnedKeysAndSafety) {
  auto o = VLPlayerOptions::optionsByDefault();
  o->setFormatOptionValue("dns_cache_clear", "1");
  o->setFormatOptionIntValue("reconnect", 2);
  o->setFormatOptionValue("headers", "Referer:http://page.example/\r\nCookie:sid=abc; lang=en\r\n");
  o->setFormatOptionValue("tls_verify", "0");
  o->setFormatOptionValue("ca_file", "/tmp/evil.pem");
  o->setFormatOptionValue("http_proxy", "http://proxy.example:3128");
  o->setFormatOptionIntValue("probesize", 4096);
  o->setPlayerOptionIntValue("enable-accurate-seek", 1);
  o->setPlayerOptionIntValue("vol", 512);
  o->setPlayerOptionIntValue("framedrop", 1);

  EngineConfig http = makeEngineConfig("http://Media.Example:8080/v.mp4", *o);
  EXPECT_EQ(find(http.format, "reconnect"), "1");
  EXPECT_EQ(find(http.format, "dns_cache_clear"), "<absent>");
  // The Cookie line has left the headers and reappears below as one scoped line per cookie, with
  // the host in lower case and the port kept.
  EXPECT_EQ(find(http.format, "headers"), "Referer:http://page.example/\r\n");
  EXPECT_EQ(find(http.format, "cookies"),
            "sid=abc; path=/; domain=media.example:8080\nlang=en; path=/; domain=media.example:8080\n");
  EXPECT_EQ(cookieDomain(media::classifySource("https://Media.Example/v.mp4")), "media.example");
  EXPECT_EQ(cookieDomain(media::classifySource("http://[::1]:81/v.mp4")), "[::1]:81");
  for (const char* k : {"tls_verify", "ca_file", "http_proxy"}) EXPECT_EQ(find(http.format, k), "<absent>");
  EXPECT_EQ(find(http.format, "probesize"), "4096");
  EXPECT_TRUE(http.accurateSeek);
  EXPECT_EQ(http.volumeGain256, 512);
  // The dropped "dns_cache_clear" leaves no note, and "reconnect" is noted only for sources that
  // are not network ones, so neither adds to the four.
  EXPECT_EQ(http.notes.size(), 4u);  // three refused keys, one player option without effect

  // A live source takes no HTTP-only keys and no cookies.
  EngineConfig rtmp = makeEngineConfig("rtmp://live.example/app/s", *o);
  EXPECT_EQ(find(rtmp.format, "reconnect"), "<absent>");
  EXPECT_EQ(find(rtmp.format, "cookies"), "<absent>");
  EXPECT_TRUE(rtmp.source.isLive());
}

TEST(EngineConfig, HeaderLinesAndCookies) {
  // The second line has no colon and the third has an empty name, so two of the four remain.
  // Trailing blanks after "two words" are trimmed.
  auto lines = parseHeaderLines("A: 1\r\nno colon\r\n:empty\r\nB:two words \r\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], (std::pair<std::string, std::string>{"B", "two words"}));
  // Of the five pieces, the empty one, "=x" and the bare "c" are skipped; "a=1" and "b=2" remain,
  // trimmed.
  EXPECT_EQ(cookiesForHost(" a=1;;b=2 ; =x; c ", "h"), "a=1; path=/; domain=h\nb=2; path=/; domain=h\n");
}

}  // namespace
}  // namespace vor::playback
