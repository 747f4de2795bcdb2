// The options of the media calls (pick, capture): what the gallery and the camera share.
// The gallery's and the camera's own options derive from it.
//
// Readings follow the platform's value rules (platform/foundation/NSValueReaders.h):
// JSON booleans count as numbers, numeric strings are read by their leading number,
// and a value of the wrong kind reads as 0 or NO. Integer fields saturate at their
// type's limits, so no page value can overflow them.
//
// `savePath` stays a page path as the page gave it; whoever writes under it resolves it
// through KWPathUtil, whose write gate confines it to the writable roots.
//
// Threads: built and parsed on one thread, then only read (from any thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/Class.h"
#include "runtime/Geometry.h"
#include "runtime/Json.h"

class KXBaseOption : public rt::Object {
  RT_DECLARE(KXBaseOption)

  // The folder the calls write into when the page names none.
  static constexpr const char* kDefaultSavePath = "_doc/gallery_temp/";

  KXBaseOption() = default;

  // Reads the keys every media option shares (only "filename" today). `options` is
  // expected to be an object; anything else counts as one without keys.
  virtual void parse(const vor::Json& options, CGRect staffRect);

  // A crop to a size was asked for: both sides at least 1. Consumers that also need the
  // page's "crop" dictionary test `crop` themselves.
  bool isCropMode() const noexcept { return cropWidth > 0 && cropHeight > 0; }

  std::optional<std::string> savePath;
  CGRect rect{};
  bool rectValid = false;
  std::string callbackId;
  bool animation = true;
  int32_t cropWidth = 0;
  int32_t cropHeight = 0;
  int32_t quality = 0;
  bool resize = false;
  bool saveToAlbum = false;
  std::optional<vor::Json> crop;
  bool videoCompress = false;
  // 0 compressed only, 1 original only, 2 both (the user chooses).
  int64_t compressMode = 0;
};

// Saturating readings shared by the option classes.
namespace kx_option {
int32_t int32Value(const vor::Json& v);
// Truncated toward zero, saturating (the platform's `intValue` of a float).
int32_t int32FromFloat(double v);
}  // namespace kx_option
