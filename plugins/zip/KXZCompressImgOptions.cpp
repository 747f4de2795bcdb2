/*
 * Turns a page's JSON options into typed fields, in two stages. `parse` runs first, without the
 * image: it settles paths, format, rotation and quality, and keeps the width, height and clip
 * values as raw JSON. Once the image's size is known, `parseScaleSize` and `parseClipSize` resolve
 * those raw values through the shared rule in `parseWidth`. Nothing here reports an error: an
 * unusable value leaves a default, an unresolved path stays empty, and a clip that starts outside
 * the image clears `isClipValid`.
 */
#include "plugins/zip/KXZCompressImgOptions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/base/KWParse.h"
#include "core/app/LMRAppContext.h"
#include "core/engine/KWPathUtil.h"
#include "core/base/LMRKeys.h"
#include "platform/foundation/NSValueReaders.h"
#include "runtime/Ascii.h"

namespace {

// Null stands for both "not a dictionary" and "no such key", so callers test one pointer. The
// result points into `dict` and lives only as long as it does; a key holding JSON null still gives
// a non-null pointer.
const vor::Json* find(const vor::Json* dict, const char* key) {
  if (!dict || !dict->is_object()) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &*it;
}

const vor::Json* ptr(const std::optional<vor::Json>& v) { return v ? &*v : nullptr; }

}  // namespace

KXZCompressImgOptions KXZCompressImgOptions::parseOptions(const vor::Json* options, const LMRAppContext* context,
                                                          const std::string& baseUrl) {
  KXZCompressImgOptions o;
  o.parse(options, context, baseUrl);
  return o;
}

void KXZCompressImgOptions::parse(const vor::Json* options, const LMRAppContext* context,
                                  const std::string& baseUrl) {
  if (!options || !options->is_object()) return;
  // Every source, absolute or not, goes through the page-path conversion, which keeps
  // it inside the readable roots.
  if (const vor::Json* src = find(options, "src"); src && src->is_string()) {
    if (auto sys = KWPathUtil::h5Path2SysPath(src->get<std::string>(), baseUrl, context)) inputPath = *sys;
  }
  // Read before the output path, whose naming depends on it. A string such as "true" is neither
  // number nor boolean and is ignored.
  if (const vor::Json* ow = find(options, "overwrite"); ow && (ow->is_number() || ow->is_boolean())) {
    isOverwrite = vor::ns::boolValue(*ow);
  }
  // With no source there is nothing to compress, so no output name is looked up or reserved.
  if (inputPath.empty()) return;

  // Must follow `inputPath`, whose extension is the fallback, and precede the output path, whose
  // suffix comes from the format.
  parseFormat(find(options, "format"));
  const std::string suffix = outputFormat == 1 ? "png" : "jpg";
  if (const vor::Json* dst = find(options, "dst"); dst && dst->is_string()) {
    const std::string page = dst->get<std::string>();
    // A file-form "dst" naming an existing file keeps its name, so that "overwrite"
    // decides; KWPathUtil would otherwise pick "name(1).jpg" and the page could never
    // learn that its file was there.
    auto plain = KWPathUtil::absolutePath(page, context);
    std::error_code ec;
    // A trailing slash marks the folder form, and an existing directory named without one is no
    // existing file either. The `ec` overloads make a failed lookup count as "not there" instead
    // of throwing.
    if (plain && !page.empty() && page.back() != '/' && std::filesystem::exists(*plain, ec) &&
        !std::filesystem::is_directory(*plain, ec)) {
      outputExisted = true;
    }
    if (auto out = KWPathUtil::absolutePath(page, kOutputPrefix, suffix, isOverwrite || outputExisted, context)) {
      outputPath = *out;
    } else if (plain && !KWPathUtil::allowsWritePath(*plain, context)) {
      // Readable but not writable ("_www"): kept so the write gate can say so.
      outputPath = *plain;
    }
  } else if (auto out = KWPathUtil::uniqueNameInAppDocHasPrefix(kOutputPrefix, suffix, context)) {
    outputPath = *out;
  }

  transform = 0;
  if (const vor::Json* r = find(options, "rotate"); r && (r->is_number() || r->is_string())) {
    int64_t v = vor::ns::integerValue(*r);
    // Only exact quarter turns count after the integer reading: "90abc" gives 90 and 180.9 gives
    // 180, while 45 and -90 leave 0.
    if (v == 90 || v == 180 || v == 270) transform = static_cast<int32_t>(v);
  }
  outputQuality = 0.5;
  if (const vor::Json* q = find(options, "quality"); q && (q->is_number() || q->is_string())) {
    // The integer reading first: 85.7 is 0.85.
    double v = static_cast<double>(vor::ns::integerValue(*q)) / 100.0;
    // -20 becomes 0.001 and 150 becomes 1, but 0 stays 0, as does unreadable text such as "abc",
    // which reads as 0.
    if (v < 0) v = 0.001;
    if (v > 1) v = 1;
    outputQuality = v;
  }
  // Kept raw because a percentage means nothing until the image's size is known.
  if (const vor::Json* v = find(options, g_lmr_string_width)) width_ = *v;
  if (const vor::Json* v = find(options, g_lmr_string_height)) height_ = *v;
  if (const vor::Json* v = find(options, "clip")) clip_ = *v;
}

// A recognised name wins over the file's extension, so "JPEG" turns a.png into a JPEG. Anything
// else, such as "gif" or 7, falls back to the extension: PNG for ".png", JPEG for all others.
void KXZCompressImgOptions::parseFormat(const vor::Json* format) {
  outputFormat = 0;
  if (format && format->is_string()) {
    std::string f = vor::asciiLower(format->get<std::string>());
    if (f == "png") {
      outputFormat = 1;
      return;
    }
    if (f == "jpg" || f == "jpeg") return;
  }
  std::string ext = vor::asciiLower(std::filesystem::path(inputPath).extension().string());
  if (ext == ".png") outputFormat = 1;
}

CGSize KXZCompressImgOptions::parseWidth(const vor::Json* width, const vor::Json* height, CGSize size,
                                         CGSize defalutSize, CGSize overflowSize, bool overflow) {
  double w = 0, h = 0;
  bool widthFound = KW_Parse_GetMeasurement(width, &w, size.width) != -1;
  bool heightFound = KW_Parse_GetMeasurement(height, &h, size.height) != -1;
  // With `overflow`, a side past the limit counts as not given: at left 100 of a 1000-wide image,
  // a width of 950 exceeds the 900 that remain, and without a height the default is returned.
  bool useWidth = widthFound && (!overflow || w <= overflowSize.width);
  double W = w > 0 ? w : size.width;
  double H = h > 0 ? h : size.height;
  bool useHeight = heightFound && (!overflow || H <= overflowSize.height);
  if (useWidth && useHeight) return {W, H};
  // The missing side follows the reference's ratio: 950 on 1000x500 gives 475. The zero test
  // avoids dividing by an empty reference.
  if (useWidth) return {W, size.width > 0 ? size.height * W / size.width : 0};
  if (useHeight) return {size.height > 0 ? size.width * H / size.height : 0, H};
  return defalutSize;
}

void KXZCompressImgOptions::parseScaleSize(CGSize size) {
  // `overflow` is false, so the zero limit is not consulted and the output may be larger than the
  // image.
  outputSize = parseWidth(ptr(width_), ptr(height_), size, size, {0, 0}, false);
}

void KXZCompressImgOptions::parseClipSize(CGSize size) {
  isClipValid = true;
  CGRect whole{{0, 0}, size};
  if (!clip_ || !clip_->is_object()) {
    clipRect = whole;
    return;
  }
  double x = 0, y = 0;
  if (KW_Parse_GetMeasurement(find(&*clip_, g_lmr_string_left), &x, size.width) == -1) x = 0;
  if (KW_Parse_GetMeasurement(find(&*clip_, g_lmr_string_top), &y, size.height) == -1) y = 0;
  // A left equal to the width is already outside, since no pixel remains there. Passing this test
  // also makes both remaining sides positive, which `std::clamp` below needs for its bounds.
  if (x < 0 || x >= size.width || y < 0 || y >= size.height) {
    isClipValid = false;
    clipRect = whole;
    return;
  }
  CGSize remaining{size.width - x, size.height - y};
  // Percentages and the derived side refer to the whole image; only the limit and the default are
  // what remains.
  CGSize s = parseWidth(find(&*clip_, g_lmr_string_width), find(&*clip_, g_lmr_string_height), size, remaining,
                        remaining, true);
  // The size rule can give more than remains (a width of 0 falls back to the whole
  // width; a derived height is not checked), and a crop never reaches outside.
  s.width = std::clamp(s.width, 0.0, remaining.width);
  s.height = std::clamp(s.height, 0.0, remaining.height);
  clipRect = {{x, y}, s};
}
