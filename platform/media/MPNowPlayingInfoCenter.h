// The system's now-playing record (lock screen, control centre): one for the process,
// set whole or withdrawn by whoever plays. Nothing shows it here; tests read it back.
//
// A record holds plain values under the platform's keys (numbers, texts) and, apart,
// the artwork, which is an image rather than a value.
//
// Threads: any; the centre locks itself.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/ui/UIImage.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

inline constexpr char MPMediaItemPropertyTitle[] = "title";
inline constexpr char MPMediaItemPropertyAlbumTitle[] = "albumTitle";
inline constexpr char MPMediaItemPropertyArtist[] = "artist";
inline constexpr char MPMediaItemPropertyArtwork[] = "artwork";
inline constexpr char MPMediaItemPropertyPlaybackDuration[] = "playbackDuration";
inline constexpr char MPNowPlayingInfoPropertyElapsedPlaybackTime[] = "MPNowPlayingInfoPropertyElapsedPlaybackTime";
inline constexpr char MPNowPlayingInfoPropertyPlaybackRate[] = "MPNowPlayingInfoPropertyPlaybackRate";

// "initWithImage:".
class MPMediaItemArtwork : public rt::Object {
  RT_DECLARE(MPMediaItemArtwork)

 public:
  MPMediaItemArtwork() = default;
  explicit MPMediaItemArtwork(rt::Ref<UIImage> image) : image_(std::move(image)) {}
  UIImage* image() const { return image_.get(); }

 private:
  rt::Ref<UIImage> image_;
};

struct MPNowPlayingInfo {
  vor::Json values = vor::Json::object();
  // Under MPMediaItemPropertyArtwork.
  rt::Ref<MPMediaItemArtwork> artwork;
};

class MPNowPlayingInfoCenter {
 public:
  static MPNowPlayingInfoCenter& defaultCenter();

  std::optional<MPNowPlayingInfo> nowPlayingInfo() const;
  // Nothing withdraws the record.
  void setNowPlayingInfo(std::optional<MPNowPlayingInfo> info);

  // How many times a record was set or withdrawn.
  uint64_t changeCountForTesting() const;
  void resetForTesting();

 private:
  mutable std::mutex mutex_;
  std::optional<MPNowPlayingInfo> info_;
  uint64_t changes_ = 0;
};
