/*
 * Picks default compression settings from a probe of the video and reports its stored and
 * displayed sizes. A failed probe calls the completion at once, on the caller's thread.
 */
#include <algorithm>
#include <cmath>

#include "core/data/QXVideoInfoModel.h"
#include "platform/media/MediaInput.h"

void QXVideoInfoModel::compressVideoWithVideoUrl(const std::string& videoUrl, const std::string& outputPath,
                                                 Completion compressComplete) {
  auto info = vor::media::probeMediaInfo(videoUrl);
  if (!info || !info->hasVideo || info->width <= 0 || info->height <= 0) {
    if (compressComplete) compressComplete(std::nullopt);
    return;
  }
  double w = info->width, h = info->height;
  double bw = w >= h ? 960 : 540, bh = w >= h ? 540 : 960;
  // Fits the picture into the box without enlarging it: 1920x1080 gives 0.5 and so 960x540, while
  // 640x360 stays as it is.
  double f = std::min({1.0, bw / w, bh / h});
  // 29.97 rounds to 30, 60 is capped to 30, and an unknown rate counts as 30.
  int64_t fps = info->frameRate > 0 ? std::clamp<int64_t>(std::llround(info->frameRate), 1, 30) : 30;
  compressVideoWithVideoUrl(videoUrl, outputPath, 1'500'000, fps, std::round(w * f), std::round(h * f),
                            std::move(compressComplete));
}

QXVideoInfoModel::VideoInfo QXVideoInfoModel::getVideoInfoByAsset(const std::string& path) {
  auto info = vor::media::probeMediaInfo(path);
  if (!info || !info->hasVideo) return {};
  VideoInfo v;
  v.width = info->width;
  v.height = info->height;
  // A quarter turn swaps the sides on display.
  const bool turned = info->rotation == 90 || info->rotation == 270;
  v.renderSize = turned ? CGSize{v.height, v.width} : CGSize{v.width, v.height};
  return v;
}
