// The platform's media assets, as far as the photo library hands them out: a file asset
// (a URL of a local file) and a composition (an edited or slow-motion library video: its
// source file rendered anew when exported). A legacy assets-library asset is only its
// "assets-library://" URL, which a file asset can be made from.
//
// Threads: immutable after creation; any thread.
#pragma once

#include <string>

#include "runtime/Class.h"
#include "runtime/Ref.h"

class AVAsset : public rt::Object {
  RT_DECLARE(AVAsset)
  AVAsset() = default;
};

class AVURLAsset : public AVAsset {
  RT_DECLARE(AVURLAsset)
  // `url` is a file URL or a plain path; `path()` is the local path it names (empty for
  // other schemes).
  explicit AVURLAsset(std::string url);
  static rt::Ref<AVURLAsset> URLAssetWithURL(std::string url) { return rt::make<AVURLAsset>(std::move(url)); }

  const std::string& URL() const { return url_; }
  std::string path() const;

 private:
  std::string url_;
};

class AVComposition : public AVAsset {
  RT_DECLARE(AVComposition)
  // A composition of one track segment: the whole of the file at `sourcePath`.
  explicit AVComposition(std::string sourcePath) : source_(std::move(sourcePath)) {}
  const std::string& sourcePath() const { return source_; }

 private:
  std::string source_;
};

// An asset of the legacy assets library: known by its URL only.
class ALAsset : public rt::Object {
  RT_DECLARE(ALAsset)
  ALAsset(std::string assetURL, std::string filePath) : url_(std::move(assetURL)), file_(std::move(filePath)) {}
  // "assets-library://asset/asset.MOV?id=…&ext=MOV"
  const std::string& assetURL() const { return url_; }
  // Where the library keeps its data (what a file asset made from the URL reads).
  const std::string& filePath() const { return file_; }

 private:
  std::string url_;
  std::string file_;
};
