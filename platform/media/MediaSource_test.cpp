/*
 * Checks the URL classification through its public functions alone. One table pins the kind,
 * location and exact whitelist for each sample URL, a second pins host and port, and the last test
 * covers percent-decoding. Whitelists are compared as whole strings, so changing the order or
 * content of a protocol list means changing the expected text here too.
 */
#include "platform/media/MediaSource.h"

#include <gtest/gtest.h>

namespace vor::media {
namespace {

// Unsupported rows leave location and whitelist blank; the loop does not compare them.
struct Case {
  const char* url;
  SourceKind kind;
  const char* location;
  const char* whitelist;
};

TEST(MediaSource, ClassifiesBySchemeAndConfinesProtocols) {
  const Case cases[] = {
      {"/data/a b.mp4", SourceKind::File, "/data/a b.mp4", "file"},
      {"file:///data/a%20b.mp4", SourceKind::File, "/data/a b.mp4", "file"},
      {"file://localhost/data/x.mp4", SourceKind::File, "/data/x.mp4", "file"},
      {"file:/data/x.mp4?t=1", SourceKind::File, "/data/x.mp4", "file"},
      {"file://evil.example/share/x.mp4", SourceKind::Unsupported, "", ""},
      {"http://h.example/v.mp4", SourceKind::Network, "http://h.example/v.mp4",
       "http,https,tls,tcp,crypto,hls,httpproxy,data"},
      {"HTTPS://h.example/v.m3u8", SourceKind::Network, "https://h.example/v.m3u8",
       "http,https,tls,tcp,crypto,hls,httpproxy,data"},
      {"async:http://h/v.mp4", SourceKind::Network, "async:http://h/v.mp4",
       "async,http,https,tls,tcp,crypto,hls,httpproxy,data"},
      {"async:file:/etc/passwd", SourceKind::Unsupported, "", ""},
      {"rtmp://live.example/app/s", SourceKind::Stream, "rtmp://live.example/app/s", "rtmp,tcp,udp,rtp"},
      {"rtsp://cam.example/s", SourceKind::Stream, "rtsp://cam.example/s", "rtsp,tcp,udp,rtp"},
      {"concat:/a.mp4|/b.mp4", SourceKind::Unsupported, "", ""},
      {"subfile:/etc/passwd", SourceKind::Unsupported, "", ""},
      {"pipe:0", SourceKind::Unsupported, "", ""},
      {"", SourceKind::Unsupported, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    MediaSource s = classifySource(c.url);
    EXPECT_EQ(s.kind, c.kind);
    // A refused source still carries its URL as location, which would not match the blank column.
    if (c.kind == SourceKind::Unsupported) continue;
    EXPECT_EQ(s.location, c.location);
    EXPECT_EQ(s.whitelist, c.whitelist);
  }
}

TEST(MediaSource, HostAndLiveness) {
  struct Row {
    const char* url;
    const char* host;
    int port;
  };
  // The rows cover user info with a mixed-case host, a colon in the path, a bracketed IPv6 host
  // and a port too long to parse.
  for (Row r : {Row{"http://user@Media.Example:8080/x", "media.example", 8080},
                Row{"https://media.example/x:y", "media.example", -1},
                Row{"http://[::1]:80/x", "::1", 80}, Row{"http://h:99999999/x", "h", -1}}) {
    EXPECT_EQ(classifySource(r.url).host, r.host) << r.url;
    EXPECT_EQ(classifySource(r.url).port, r.port) << r.url;
  }
  // Liveness follows the kind, not the content: an .m3u8 over https is Network and so not live.
  EXPECT_TRUE(classifySource("rtsp://cam/s").isLive());
  EXPECT_FALSE(classifySource("https://h/live.m3u8").isLive());
}

TEST(MediaSource, PercentDecodeKeepsMalformedEscapes) {
  // "%zz" has no hex digits and "%4" ends too early, so both are copied through unchanged.
  EXPECT_EQ(percentDecode("a%2Fb%zz%4"), "a/b%zz%4");
}

}  // namespace
}  // namespace vor::media
