// A player's now-playing metadata, from its creation options or a style change:
// "title", "epname" (shown as the album), "singer" and "coverImgUrl" (an address
// beginning "http", or a page path resolved against the page that made the player).
//
// `getNowPlayingInfo` builds the record's text rows and, when a cover image can be
// had, its artwork: a remote cover downloads through the core's image loader (its
// time-out and size cap); it, or a local cover, is read and decoded off the main
// thread in the covers' bounded queue (KXAudio::coverQueue), and the completion
// follows on the main thread. Whatever fails or is refused leaves the record without
// artwork; the completion always runs once.
//
// Threads: main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/base/KXObject.h"
#include "platform/media/MPNowPlayingInfoCenter.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class KXAudio;

class KXPlayerItemInfo : public KXObject {
  RT_DECLARE(KXPlayerItemInfo)

 public:
  KXPlayerItemInfo() = default;
  // "initWithInfo:".
  static rt::Ref<KXPlayerItemInfo> infoWithInfo(const vor::Json& info, rt::WeakRef<KXAudio> delegate);

  // Takes each of the four keys present as a string.
  void parseInfo(const vor::Json& info);
  void getNowPlayingInfo(std::function<void(MPNowPlayingInfo)> completion) const;

  std::optional<std::string> title, epname, singer, coverImgUrl;
  rt::WeakRef<KXAudio> delegate;
};
