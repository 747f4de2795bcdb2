// The options of a page's image compression: paths, output format and quality,
// rotation, output size and clip rectangle.
//
// One object per compression, made, parsed and used on that compression's worker
// thread; not shared. Paths are sandbox paths: the source is confined like a read (a
// source outside the readable roots is none); the output comes from KWPathUtil's
// file-name rule, so it is a fresh name in a folder-form "dst" or the named file in a
// file-form one.
#pragma once

#include <optional>
#include <string>

#include "runtime/Geometry.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class LMRAppContext;

class KXZCompressImgOptions {
 public:
  static constexpr const char* kOutputPrefix = "compressImg_";

  // "parse:withContext:withBaseUrl:": a new object with `parse` run on it.
  static KXZCompressImgOptions parseOptions(const vor::Json* options, const LMRAppContext* context,
                                            const std::string& baseUrl);
  // Reads the options; nothing when they are not a dictionary, and no more than
  // "overwrite" when "src" is not a string or does not resolve.
  void parse(const vor::Json* options, const LMRAppContext* context, const std::string& baseUrl);

  void parseFormat(const vor::Json* format);
  // The image's upright size -> `outputSize`: a given side is used as given (pixels or a
  // percentage of the image), a missing one keeps the aspect ratio.
  void parseScaleSize(CGSize size);
  // The rotated and scaled image's size -> `isClipValid` and `clipRect`. A clip whose
  // left or top lies outside the image is invalid; the rectangle is otherwise clamped
  // to the image, so it never reaches past its right or bottom edge.
  void parseClipSize(CGSize size);

  // The size rule shared by the output size and the clip: reference S, default D,
  // limit L, used only with `overflow`.
  static CGSize parseWidth(const vor::Json* width, const vor::Json* height, CGSize size, CGSize defalutSize,
                           CGSize overflowSize, bool overflow);

  bool isOverwrite = false;
  bool isClipValid = false;
  int32_t outputFormat = 0;  // 0 JPEG, 1 PNG
  int32_t transform = 0;     // 0, 90, 180, 270
  std::string inputPath;
  std::string outputPath;
  double outputQuality = 0.5;
  CGSize outputSize{0, 0};
  CGRect clipRect{{0, 0}, {0, 0}};
  // The file-form "dst" named a file that existed before this compression (so the
  // output replaces it only with "overwrite"); a new output file was reserved empty
  // otherwise, and is removed again when the compression fails.
  bool outputExisted = false;

 private:
  std::optional<vor::Json> width_, height_, clip_;
};
