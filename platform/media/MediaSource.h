// What kind of source a media URL names, and which FFmpeg protocols it may reach.
//
// Every media feature opens inputs through this classification: a page-given URL can
// only reach the protocols of its own kind (a file source cannot become a network
// fetch through a nested protocol, a web URL cannot read local files through
// "concat:" or "subfile:"). Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vor::media {

enum class SourceKind {
  File,         // a path, or a file: URL
  Network,      // http(s), ftp, data and HLS over them
  Stream,       // live protocols: rtmp, rtsp, rtp, udp
  Unsupported,  // a scheme no media feature may open
};

struct MediaSource {
  SourceKind kind = SourceKind::Unsupported;
  std::string location;   // what FFmpeg opens: a plain path for files, else the URL
                          // (an Unsupported source keeps the URL as given)
  std::string scheme;     // lower-case; "file" for paths
  std::string host;       // network and stream sources
  int port = -1;          // as written in the URL; -1 when the URL names none
  std::string whitelist;  // FFmpeg protocol_whitelist for this source

  bool isFile() const { return kind == SourceKind::File; }
  // Live by kind: such a source has no duration and cannot seek.
  bool isLive() const { return kind == SourceKind::Stream; }
};

// Classifies `url`. A file: URL becomes its percent-decoded path; a URL with an
// unknown or local-file-reaching wrapper scheme ("concat:", "subfile:", "pipe:") is
// Unsupported. An empty URL is Unsupported.
MediaSource classifySource(std::string_view url);

// "%41" → "A"; malformed escapes stay as written.
std::string percentDecode(std::string_view s);

}  // namespace vor::media
