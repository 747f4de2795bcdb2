// The options a player is built from, by category (VLOptionCategory): format
// (FFmpeg's demuxer and protocol options), codec, scaler ("sws") and the engine's own
// player options. Values are strings or integers; a key set again keeps its place and
// takes the new value.
//
// Created holding the engine's defaults: the format option "user-agent" carries the
// engine's built-in user agent (`defaultUserAgent`), which tells a caller whether the
// user agent is still the engine's own.
//
// Keys the engine itself consumes (the rest go to FFmpeg unchanged):
//   format "dns_cache_clear"        accepted, no effect (nothing caches lookups here)
//   format "reconnect"              any non-zero value becomes FFmpeg's boolean 1
//   format "user-agent"             a caller's user agent; when it differs from the
//                                   built-in one it wins over "user_agent"
//   format "headers"                header lines; a "Cookie" line is sent through
//                                   FFmpeg's host-scoped "cookies" option instead
//   player "enable-accurate-seek"   non-zero: a seek lands exactly on its target
//   player "vol"                    a gain in 1/256 (256 unity, 512 double)
// A cookie source (`setCookieSource`) gives the Cookie header value when the input
// opens, on the engine's read thread: the caller's cookie jar may take a while to
// answer, and its creator (the main thread) must not wait for it. It is sent as a
// "Cookie" header line would be, and must be callable from any thread.
// Format keys that would weaken input security (tls_verify, ca_file,
// protocol_whitelist/blacklist, http_proxy, safe, allowed_extensions, ...) are
// refused when the player opens its input.
//
// Threads: not synchronised; build it on one thread (the main thread), then hand it to
// a player, which copies what it needs at creation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "packages/playback/VLPlayerTypes.h"
#include "runtime/Class.h"
#include "runtime/Json.h"

class VLPlayerOptions : public rt::Object {
  RT_DECLARE(VLPlayerOptions)

  using Value = std::variant<std::string, int64_t>;
  using Entries = std::vector<std::pair<std::string, Value>>;

  VLPlayerOptions();
  static rt::Ref<VLPlayerOptions> optionsByDefault() { return rt::make<VLPlayerOptions>(); }
  static const std::string& defaultUserAgent();

  void setOptionValue(VLOptionCategory category, const std::string& key, const std::string& value);
  void setOptionIntValue(VLOptionCategory category, const std::string& key, int64_t value);

  void setFormatOptionValue(const std::string& key, const std::string& value) {
    setOptionValue(VLOptionCategoryFormat, key, value);
  }
  void setFormatOptionIntValue(const std::string& key, int64_t value) {
    setOptionIntValue(VLOptionCategoryFormat, key, value);
  }
  void setCodecOptionIntValue(const std::string& key, int64_t value) {
    setOptionIntValue(VLOptionCategoryCodec, key, value);
  }
  void setSwsOptionIntValue(const std::string& key, int64_t value) {
    setOptionIntValue(VLOptionCategorySws, key, value);
  }
  void setPlayerOptionIntValue(const std::string& key, int64_t value) {
    setOptionIntValue(VLOptionCategoryPlayer, key, value);
  }

  // The current format options: key → string or integer, in the order first set.
  vor::Json formatOptions() const;
  // All entries of a category in the order first set; empty for an unknown category.
  const Entries& entries(VLOptionCategory category) const;

  // A value as FFmpeg takes it (integers in decimal).
  static std::string text(const Value& v);

  using CookieSource = std::function<std::string()>;
  void setCookieSource(CookieSource source) { cookieSource_ = std::move(source); }
  const CookieSource& cookieSource() const { return cookieSource_; }

 private:
  void set(VLOptionCategory category, const std::string& key, Value value);
  Entries categories_[4];
  CookieSource cookieSource_;
};
