// The volume overlay, one for the whole application: setting `volume` applies it to
// the device (through the hidden system volume view's slider, found by its class name
// "MPVolumeSlider"), shows the overlay and sets the marks: those whose index is below
// volume × 16, truncated (none below one sixteenth, all 16 at 1). Every set counts,
// also one that keeps the value. Without such a slider a set only shows the overlay.
//
// Threads: main thread; `sharedView` may be first called from any thread.
#pragma once

#include "platform/ui/UISlider.h"
#include "plugins/video/H5VideoLevelView.h"

class H5VideoVolumeView : public H5VideoLevelView {
  RT_DECLARE(H5VideoVolumeView)

  static H5VideoVolumeView* sharedView();
  // The native-page player's own shared overlay, never the web-page one.
  static H5VideoVolumeView* nativePageSharedView();

  // `init` around the given system volume view (null: none); tests make their own.
  explicit H5VideoVolumeView(rt::Ref<UIView> systemVolumeView);

  double volume() const { return volume_; }
  void setVolume(double volume);

  UIView* volumeView() const { return volumeView_.get(); }
  UISlider* volumeViewSlider() const { return volumeViewSlider_.get(); }

 protected:
  void updateLongView(double level) override;

 private:
  double volume_ = 0;
  rt::Ref<UIView> volumeView_;
  rt::Ref<UISlider> volumeViewSlider_;
};
