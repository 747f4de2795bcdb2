// The image compression behind `compressImage:`: decode, orient upright, scale,
// rotate, clip and encode one image file to PNG or JPEG, over libvips.
//
// Rules this system fixes where the page's side leaves them open:
//   - image format codes (`qx_imageFormat`): 0 unknown, 1 JPEG, 2 PNG, 3 GIF, 4 TIFF,
//     5 WebP, 6 HEIC; GIF (3) is refused.
//   - `shouldCompress`: the upright image is wider than 4096 pixels. It is then read
//     as if 4096 pixels wide (height in proportion) before the output size is worked
//     out, so percentages count from that size. Every output is re-encoded anyway.
//   - the image is decoded straight to the output size (libvips shrinks JPEG and WebP
//     while decoding), EXIF orientation applied; images of more than
//     `kMaxDecodedPixels` and outputs of more than `kMaxOutputPixels` are refused.
//   - quality 0 gives the encoder's lowest quality (JPEG Q 1); JPEG output drops alpha
//     over black, PNG keeps it; metadata is not copied.
//   - the output file is written in place (not atomically) and never through a link at
//     its name.
//
// Threads: `run` blocks for the whole job; any thread, several at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plugins/zip/KXZCompressImgOptions.h"
#include "runtime/Result.h"

class LMRAppContext;

namespace kxz {

inline constexpr int64_t kMaxDecodedPixels = 100'000'000;
inline constexpr int64_t kMaxOutputPixels = 50'000'000;
inline constexpr uint64_t kMaxInputBytes = uint64_t{256} << 20;
inline constexpr int kPreScaleWidth = 4096;

int qx_imageFormat(std::string_view data);
bool shouldCompress(int uprightWidth);

struct ImageResult {
  int width = 0;
  int height = 0;
  uint64_t size = 0;
};

// Steps after the options are parsed. Errors carry the page's code (-1, -4, 1, 3, 5,
// 9, -5, -99) and a text for the codes whose base text would not say why (the caps).
vor::Result<ImageResult> runImageJob(KXZCompressImgOptions& options, const LMRAppContext* context);
// The work after the gates: the image in `bytes` to `options.outputPath`.
vor::Result<ImageResult> encodeImage(KXZCompressImgOptions& options, const std::string& bytes);

}  // namespace kxz
