// The core's video tool: the natural size of a video and its compression into an MP4
// (H.264 with libx264, else MPEG-4 part 2; AAC audio copied, other audio re-encoded to
// AAC) over FFmpeg, through the shared input layer (platform/media/MediaInput.h).
//
// The output has exactly the requested frame rate (pictures dropped or repeated) and
// size; odd sizes are rounded to the nearest even number, at least 2, as 4:2:0 H.264
// needs. A display rotation of the source is kept.
//
// Threads: `compressVideoWithVideoUrl` returns at once; the work runs on the core's
// concurrent runner and `compressComplete` is called once, on that worker thread, with
// {"tempFilePath": output path, "size": bytes} or nothing (the output is then removed).
// `transcode` and `naturalSize` block; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/Geometry.h"
#include "runtime/Json.h"
#include "runtime/Result.h"

class QXVideoInfoModel {
 public:
  struct Request {
    std::string videoUrl;  // a file path or file: URL; other sources are refused
    std::string outputPath;
    int64_t bitRate = 0;
    int64_t frameRate = 0;
    double width = 0;
    double height = 0;
  };
  using Completion = std::function<void(std::optional<vor::Json>)>;

  static void compressVideoWithVideoUrl(const std::string& videoUrl, const std::string& outputPath, int64_t bitRate,
                                        int64_t frameRate, double width, double height, Completion compressComplete);

  // The first video track's coded size (before any display rotation); 0 by 0 without
  // one or when the file cannot be read.
  static CGSize naturalSize(const std::string& path);

  static vor::Result<void> transcode(const Request& request);

  // Replaces the transcoder (tests record the requests); null puts the real one back.
  static void setCompressorForTesting(std::function<void(const Request&, Completion)> compressor);
};
