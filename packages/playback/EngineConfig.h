// Turns a player's URL and options into what the engine runs with: the source, the
// FFmpeg format/codec/scaler options, and the engine's own settings. The engine-owned
// keys are documented in VLPlayerOptions.h. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "packages/playback/VLPlayerOptions.h"
#include "platform/media/MediaSource.h"

namespace vor::playback {

using OptionList = std::vector<std::pair<std::string, std::string>>;

struct EngineConfig {
  media::MediaSource source;
  OptionList format;  // to the input (MediaInput applies its own rules on top)
  OptionList codec;   // to every decoder
  OptionList sws;     // to the picture converter
  bool accurateSeek = false;
  int volumeGain256 = 256;
  // Read as the input opens (VLPlayerOptions::setCookieSource); network sources only.
  VLPlayerOptions::CookieSource cookieSource;
  // Options that had no effect or were refused, for the log report.
  std::vector<std::string> notes;
};

EngineConfig makeEngineConfig(std::string_view url, const VLPlayerOptions& options);

// "Name: value" lines → their parts; malformed lines are left out.
std::vector<std::pair<std::string, std::string>> parseHeaderLines(std::string_view block);
// A Cookie header value ("a=1; b=2") as FFmpeg "cookies" lines scoped to `domain`.
// FFmpeg matches a cookie's domain against the request's "host[:port]" (the port as
// the URL writes it), so a cookie scoped this way stays with the source's own server.
std::string cookiesForHost(std::string_view cookieHeader, std::string_view domain);
std::string cookieDomain(const media::MediaSource& source);
// The format options with the cookie source's answer as the "cookies" option (in place
// of one from a Cookie header line); unchanged when it has none or it spans lines.
OptionList withSourceCookies(const EngineConfig& config);

}  // namespace vor::playback
