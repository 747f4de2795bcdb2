// The core's video tool: the natural size of a video and its compression into an MP4
// (H.264 with libx264, else MPEG-4 part 2; AAC audio copied, other audio re-encoded to
// AAC) over FFmpeg, through the shared input layer (platform/media/MediaInput.h).
//
// The output has exactly the requested frame rate (pictures dropped or repeated) and
// size; odd sizes are rounded to the nearest even number, at least 2, as 4:2:0 H.264
// needs. A display rotation of the source is kept.
//
// The output is written through the sandbox's door (SandboxWriter.h): charged to the disk
// budget as it grows, beside the output until whole, removed when the work fails or is
// cut; an output outside the sandbox is refused.
//
// Threads: `compressVideoWithVideoUrl` returns at once; the work runs on the core's
// concurrent runner and `compressComplete` is called once, on that worker thread, with
// {"tempFilePath": output path, "size": bytes} or nothing (the output is then removed).
// `compressNow`, `transcode`, `naturalSize` and `mediaInfo` block; any thread. A caller
// that lets pages start compressions runs them through `compressNow` on a bounded queue
// of its own (vor::BoundedQueue): each holds cores for as long as the video lasts.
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
    // True stops the work in progress (it then fails); polled from the worker thread.
    std::function<bool()> interrupted;
  };
  using Completion = std::function<void(std::optional<vor::Json>)>;

  static void compressVideoWithVideoUrl(const std::string& videoUrl, const std::string& outputPath, int64_t bitRate,
                                        int64_t frameRate, double width, double height, Completion compressComplete);
  // The medium compression of picked videos: fitted within 960 x 540 (turned to the
  // video's orientation, never enlarged), 1.5 Mbit/s, at most 30 pictures a second.
  // Same threads and answer as above; a source without a video track answers nothing.
  static void compressVideoWithVideoUrl(const std::string& videoUrl, const std::string& outputPath,
                                        Completion compressComplete);
  // The same for a whole request (its `interrupted` too: work cut at the program's end);
  // `done` gets the output's description or why it failed (a refusal of the disk budget
  // keeps its NSFileWriteOutOfSpaceError). On failure the output path is removed.
  static void compress(Request request, std::function<void(vor::Result<vor::Json>)> done);
  // The same work on the calling thread: the output's description, or why it failed.
  static vor::Result<vor::Json> compressNow(const Request& request);

  // `getVideoInfoByAsset:`: the first video track's natural size and a composition
  // rendering it at that size (turned as displayed); zero sizes when unreadable.
  struct VideoInfo {
    double width = 0;
    double height = 0;
    CGSize renderSize{};
  };
  static VideoInfo getVideoInfoByAsset(const std::string& path);

  // The first video track's coded size (before any display rotation); 0 by 0 without
  // one or when the file cannot be read.
  // Never on the main thread (checked): it opens and probes the file.
  static CGSize naturalSize(const std::string& path);

  static vor::Result<void> transcode(const Request& request);

  // What the platform's media asset tells of a file, probed with FFmpeg.
  //
  // Metadata: each container's tags (the file's, then its streams', the first value of
  // a key kept) are grouped under the platform's metadata format identifier of the
  // container, keyed by the platform's common keys; tags without a common key are left
  // out, and so are formats whose tags give none:
  //
  //   container (FFmpeg demuxer)         format identifier
  //   mov, mp4, m4a, 3gp, 3g2, mj2       "com.apple.itunes"
  //   mp3, aac (ADTS with ID3), wav      "org.id3"
  //   ogg, flac                          "org.xiph.vorbis-comment"
  //   anything else                      none (no metadata)
  //
  //   FFmpeg tag (any case)              common key
  //   title                              "title"
  //   artist                             "artist"
  //   album                              "album"
  //   composer                           "creator"
  //   author                             "author"
  //   genre                              "type"
  //   date, creation_time                "creationDate"
  //   comment, description               "description"
  //   copyright                          "copyrights"
  //   publisher                          "publisher"
  //   encoder, encoded_by                "software"
  //   language                           "language"
  //   location, location-eng             "location"
  //   make / model                       "make" / "model"
  struct MediaInfo {
    double duration = 0;                     // seconds
    vor::Json metadata = vor::Json::object();  // format identifier -> {common key -> text}
    bool hasVideo = false;
    // The first video track: its natural (coded) size, the preferred transform's
    // a, b, c, d (from the display matrix; identity without one), its data rate
    // (bits per second; the container's when the stream gives none) and frame rate.
    double width = 0;
    double height = 0;
    double a = 1, b = 0, c = 0, d = 1;
    int64_t bitRate = 0;
    double frameRate = 0;
  };
  // `path` is a local file (a path or file: URL); anything FFmpeg cannot open as media,
  // or whose duration is unknown, is an error (FFmpeg's code and why). `name` is how
  // errors name the file (a page's own path), `path` when empty.
  static vor::Result<MediaInfo> mediaInfo(const std::string& path, const std::string& name = {});
  // The two tables above; nothing for a tag or container without an entry.
  static std::optional<std::string> commonKeyForTag(const std::string& tag);
  static std::optional<std::string> metadataFormatFor(const std::string& demuxerName);

  // Stands in for the transcoder inside `compressNow` (tests record the requests, or
  // hold them): its answer is the output's description, or nothing for a failure; null
  // puts the real one back.
  static void setCompressorForTesting(std::function<std::optional<vor::Json>(const Request&)> compressor);
};
