/*
 * Defines the runtime's asset classes; a URL asset's path is worked out from its URL on each call,
 * not stored.
 */
#include "platform/media/AVAsset.h"

#include "platform/media/MediaSource.h"

RT_DEFINE(AVAsset, rt::Object)
RT_DEFINE(AVURLAsset, AVAsset)
RT_DEFINE(AVComposition, AVAsset)
RT_DEFINE(ALAsset, rt::Object)

AVURLAsset::AVURLAsset(std::string url) : url_(std::move(url)) {}

std::string AVURLAsset::path() const {
  auto source = vor::media::classifySource(url_);
  return source.isFile() ? source.location : std::string();
}
