// The simulated library's media: generated originals (test-pattern photos by libvips,
// clips by FFmpeg's encoders) and the facts the library records about data it is given.
//
// Threads: any; each call works on its own files. Generation blocks (a clip takes a
// fraction of a second).
#pragma once

#include <string>

#include "platform/photos/PHAsset.h"
#include "runtime/Json.h"
#include "runtime/Result.h"

namespace vor::photos {

struct MediaFacts {
  PHAsset::Kind kind;
  int width = 0, height = 0;  // displayed (orientation applied)
  double seconds = 0;
  std::string extension;      // of the library's stored copy
};

// `image`: `data` holds the image's bytes (JPEG, HEIC, PNG or GIF); otherwise `data`
// is the path of a video file. A video needs a real video stream: a still image read by
// FFmpeg's image demuxers is not a video.
vor::Result<MediaFacts> probeMedia(bool image, const std::string& data);

// Writes an original of `kind` to `path` from a recipe {"width", "height",
// "orientation" (photos), "seconds" (videos)}: a photo is a gradient with a red block
// in its stored top-left corner; a GIF has two frames; a video is H.264 (MPEG-4 part 2
// without libx264) with AAC audio in a QuickTime file.
vor::Result<void> generateMedia(PHAsset::Kind kind, const vor::Json& recipe, const std::string& path);

// The asset's original on disk, generated on first use; an error when it cannot be
// had. Does not download: callers handle iCloud-only assets first. Generated media is
// also kept in `mediaCacheDirectory`, by what it was made from, and a later process
// takes it from there rather than generating it again (a HEIC's and a clip's encoders
// take seconds on a loaded machine); a cache that cannot be written is only not used.
vor::Result<std::string> localDataPath(const PHAsset& asset);

// "$XDG_CACHE_HOME/vorland/photo-library", else "~/.cache/vorland/photo-library";
// empty: no cache. Any thread.
std::string mediaCacheDirectory();
void setMediaCacheDirectoryForTesting(std::string dir);

}  // namespace vor::photos
