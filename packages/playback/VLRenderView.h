// The view a player shows its pictures in: it keeps the newest presented picture and
// draws it into its bounds by the player's scaling mode (black around a fitted picture,
// cropped when filling), so a snapshot of the view shows what plays.
//
// Threads: a UIView, main thread only, except `setCurrentFrame`/`currentFrame`, which
// the engine's video thread and any other thread may call (the picture is swapped
// under a lock; pictures are immutable).
#pragma once

#include <mutex>

#include "packages/playback/VLPlayerTypes.h"
#include "packages/playback/VideoFrame.h"
#include "platform/ui/UIView.h"

class VLRenderView : public UIView {
  RT_DECLARE(VLRenderView)

  VLRenderView();
  explicit VLRenderView(CGRect frame);

  vor::playback::VideoFramePtr currentFrame() const;
  void setCurrentFrame(vor::playback::VideoFramePtr frame);

  VLScalingMode scalingMode() const { return scalingMode_; }
  void setScalingMode(VLScalingMode mode) { scalingMode_ = mode; }

  // Where a picture of `picture` size lies in the bounds for the scaling mode.
  CGRect pictureRect(CGSize picture) const;

  void drawRect(CGRect rect) override;

 private:
  mutable std::mutex frameMutex_;
  vor::playback::VideoFramePtr frame_;
  VLScalingMode scalingMode_ = VLScalingModeAspectFit;
};
