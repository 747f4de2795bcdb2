// The core's image loader: downloads an image over http or https and reports it to a
// delegate, optionally saving the bytes to a file first.
//
// Rules: only http and https (redirects too), TLS certificates verified (KWNetConnection);
// the whole load, redirects included, must end within `kTimeoutSeconds`; a body larger
// than `kMaxBytes` is abandoned as an error, as is a final status outside 200-299 or an
// empty body. The save path must already have passed the caller's write gate; it is
// written whole or not at all (SandboxFolder::writeAtomically: no link on the way or at
// the file is followed, paths outside the sandbox are refused), and a failed save is an
// error. The loader does not judge whether the bytes are an image: the delegate gets
// them with their format code (`qx_imageFormat`, 0 when unknown).
//
// Threads: `loadImage` on the main thread; the delegate is called once per load, on the
// main thread. The loader keeps `owner` (the delegate's object) alive until then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "runtime/Json.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"

// "H5CoreImageLoaderDelegate".
class H5CoreImageLoaderDelegate {
 public:
  virtual ~H5CoreImageLoaderDelegate() = default;
  // "imageLoaded:imagePath:type:userInfo:": the bytes, where they were saved (nothing
  // when no save path was given) and their format code.
  virtual void imageLoaded(const std::string& bytes, const std::optional<std::string>& imagePath, int type,
                           const vor::Json& userInfo) = 0;
  // "imageloadError:userInfo:"; `why` is for the log.
  virtual void imageloadError(const std::string& why, const vor::Json& userInfo) = 0;
};

class LMRImageLoader {
 public:
  static constexpr double kTimeoutSeconds = 30;
  static constexpr uint64_t kMaxBytes = uint64_t{64} << 20;

  // The loader every feature shares (`imageLoader` of the core).
  static LMRImageLoader& shared();

  // "loadImage:savePath:delegate:withUserInfo:".
  void loadImage(const std::string& url, const std::optional<std::string>& savePath,
                 H5CoreImageLoaderDelegate* delegate, rt::Ref<rt::Object> owner, vor::Json userInfo);

  // Loads still running (main thread).
  size_t pendingForTesting() const { return loads_.size(); }
  // The byte cap in effect (tests lower it); 0 restores kMaxBytes. Main thread.
  void setMaxBytesForTesting(uint64_t limit) { maxBytes_ = limit ? limit : kMaxBytes; }
  // The time-out in effect (tests shorten it); 0 restores kTimeoutSeconds. Main thread.
  void setTimeoutForTesting(double seconds) { timeout_ = seconds > 0 ? seconds : kTimeoutSeconds; }

  struct Load;

 private:
  friend struct Load;
  void finish(Load* load);

  std::set<std::shared_ptr<Load>> loads_;
  uint64_t maxBytes_ = kMaxBytes;
  double timeout_ = kTimeoutSeconds;
};

// `-[NSData qx_imageFormat]`: 0 unknown, 1 JPEG, 2 PNG, 3 GIF, 4 TIFF, 5 WebP, 6 HEIC.
int qx_imageFormat(std::string_view data);
// `qx_imageFormatStr:`: "JPEG", "PNG", "GIF", "TIFF", "WebP", "HEIC"; "Unknown" otherwise.
std::string qx_imageFormatStr(int format);
