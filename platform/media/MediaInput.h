// The FFmpeg input layer every media feature shares: opening a source with format
// options under this system's network rules, and probing its streams.
//
// Rules applied to every open, nested ones included (HLS playlists and segments, an
// HTTP redirect's new connection, TLS under HTTPS):
//   - a local file is read alone: it opens nothing it names (a playlist's entries, a
//     reference to another file or an address), whoever asks; its caller has judged
//     the one file (a page's through the read gate), and no one the others;
//   - the protocol whitelist of the source's kind (MediaSource.h);
//   - no concat lists (their entries would open outside these rules);
//   - TLS certificates verified (`tls_verify` on) against the authorities the
//     environment names (TLSTrust.h), else the system's;
//   - a nested URL on another server (scheme, host or port) than the source's gets
//     neither the caller's header lines nor its cookies;
//   - an HTTP request that carries them follows no redirect: a redirected URL is
//     opened again without them (so they never follow a redirect, even on the same
//     server), and that request follows redirects as FFmpeg does;
//   - the caller's interrupt check, polled by FFmpeg's blocking calls, and an I/O
//     time-out (`rw_timeout`) unless the options give one;
//   - format options that would weaken these rules are refused (`isProtectedFormatOption`),
//     and so are those that would make a stream source listen for incoming peers.
//
// Threads: `open` blocks (network, probing) and runs on the caller's thread, usually a
// media feature's own worker; a MediaInput is then used by one thread at a time. The
// interrupt check runs on whichever thread is blocked inside FFmpeg.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/media/MediaSource.h"
#include "platform/ui/RGBABitmap.h"
#include "runtime/Result.h"

namespace vor::media {

// Network initialisation, once per process. Any thread; `open` calls it.
void initFFmpeg();

// Keys the format options may not set (see above).
bool isProtectedFormatOption(std::string_view key);

// FFmpeg error code → readable text.
std::string avErrorText(int err);

struct InputOptions {
  // FFmpeg format and protocol options, applied in order (a later key replaces an
  // earlier one).
  std::vector<std::pair<std::string, std::string>> format;
  // True aborts the blocking call in progress (open, probe, read): it then fails with
  // AVERROR_EXIT. Called from the blocked thread; must be cheap and thread-safe.
  // FFmpeg polls it between buffer fills of reads that do not block too (local
  // files): raised there, it cuts the packet being read short, and FFmpeg's parsers
  // report the rest as broken data. Raise it for calls that are really stuck.
  std::function<bool()> interrupted;
  std::chrono::microseconds ioTimeout = std::chrono::seconds(10);
  bool findStreamInfo = true;
};

class MediaInput {
 public:
  // Error codes are FFmpeg's (negative AVERROR values); the message names the cause.
  static Result<std::unique_ptr<MediaInput>> open(const MediaSource& source, InputOptions options);
  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  AVFormatContext* context() const { return ctx_; }
  const MediaSource& source() const { return source_; }
  // Seconds; 0 when unknown or for a live source.
  double duration() const;
  // The first timestamp of the presentation in seconds (0 when unknown).
  double startTime() const;
  // av_find_best_stream; negative when absent.
  int bestStream(AVMediaType type, int related = -1) const;

  // Option keys FFmpeg did not take, and protected keys that were refused.
  const std::vector<std::string>& unusedOptions() const { return unused_; }
  const std::vector<std::string>& refusedOptions() const { return refused_; }

 private:
  MediaInput() = default;
  static int interruptCallback(void* opaque);
  static int ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                    AVDictionary** options);
  // Why an open or probe failed with `err`, naming a refused nested open first.
  std::string openError(int err) const;
  // A refused nested open is said on standard error, once per file (the page that
  // opened it may not listen to its error answer).
  void sayRefusedNested() const;

  AVFormatContext* ctx_ = nullptr;
  MediaSource source_;
  std::function<bool()> interrupted_;
  std::string caFile_;
  int64_t ioTimeoutUs_ = 0;
  std::vector<std::string> unused_;
  std::vector<std::string> refused_;
  // The first thing a local file named that it was not let open.
  std::string refusedNested_;
};

// A short description of a media file or URL, for features that only need facts.
struct MediaInfo {
  double duration = 0;  // seconds, 0 when unknown or live
  std::string format;   // demuxer short name(s)
  bool hasVideo = false;
  bool hasAudio = false;
  std::string videoCodec, audioCodec;
  int width = 0, height = 0;
  double frameRate = 0;
  int rotation = 0;  // clockwise degrees the picture is to be turned for display: 0, 90, 180, 270
  int sampleRate = 0, channels = 0;
};

// Blocks like `open`. Any thread.
Result<MediaInfo> probeMediaInfo(std::string_view url, InputOptions options = {});

// The first picture of a source's video stream, as stored (coded size, RGBA), and the
// clockwise degrees it is to be turned for display (as MediaInfo::rotation).
struct VideoStill {
  RGBABitmap pixels;
  int rotation = 0;
};
// Fails when the source has no video stream, none of its first kMaxStillPackets video
// packets decodes to a picture, or the picture would exceed UIImage::kMaxPixels.
// Blocks like `open`. Any thread.
// A stream cut in the middle of a group of pictures decodes nothing before its next key
// frame; encoders put one at least every 250 frames by default: two groups' worth.
inline constexpr int kMaxStillPackets = 512;
Result<VideoStill> firstVideoStill(std::string_view url, InputOptions options = {});

}  // namespace vor::media
