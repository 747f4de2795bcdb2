/*
 * Tells what an asset's data is from its kind and file name, and keeps the part that changes:
 * whether the original is still in iCloud and how its download goes. One mutex guards the scripts
 * of all assets, while the cloud flag is atomic and read without it.
 */
#include "platform/photos/PHAsset.h"

#include <mutex>

RT_DEFINE(PHAsset, rt::Object)
RT_DEFINE(PHAssetCollection, rt::Object)

namespace {
// Never destroyed: library threads may still read a script while the process exits.
std::mutex& scriptMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
}  // namespace

PHAsset::PHAsset(std::string localIdentifier, Kind kind, std::string filename, std::string dataPath, int width,
                 int height, double duration, double creationDate)
    : id_(std::move(localIdentifier)),
      kind_(kind),
      filename_(std::move(filename)),
      path_(std::move(dataPath)),
      width_(width),
      height_(height),
      duration_(duration),
      created_(creationDate) {}

PHAssetMediaType PHAsset::mediaType() const {
  return kind_ == Kind::Video || kind_ == Kind::EditedVideo ? PHAssetMediaTypeVideo : PHAssetMediaTypeImage;
}

std::string PHAsset::uniformTypeIdentifier() const {
  switch (kind_) {
    case Kind::JPEG: return "public.jpeg";
    case Kind::HEIC: return "public.heic";
    case Kind::PNG: return "public.png";
    case Kind::GIF: return "com.compuserve.gif";
    case Kind::Video:
    case Kind::EditedVideo: {
      auto dot = filename_.rfind('.');
      std::string ext = dot == std::string::npos ? "" : filename_.substr(dot + 1);
      for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Only the text after the last dot counts: "a.b.MP4" gives MPEG-4, while "clip.m4v" or a
      // name without a dot gives QuickTime.
      return ext == "mp4" ? "public.mpeg-4" : "com.apple.quicktime-movie";
    }
  }
  return "public.data";
}

bool PHAsset::isCloudOnly() const { return cloudOnly_.load(); }

PHCloudScript PHAsset::cloudScript() const {
  std::lock_guard g(scriptMutex());
  // A copy made under the lock, so callers can walk its steps while another thread replaces the
  // script.
  return script_;
}

void PHAsset::setCloudOnly(bool cloudOnly, PHCloudScript script) {
  std::lock_guard g(scriptMutex());
  script_ = std::move(script);
  // Set after the script, so a thread that sees the flag and then asks for the script gets this
  // one or a newer one.
  cloudOnly_.store(cloudOnly);
}
