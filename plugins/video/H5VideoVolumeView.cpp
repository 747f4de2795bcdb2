/*
 * Shows the volume as a row of marks and passes it on to the system's slider. The constructor
 * hides the system volume view inside this one and looks for its slider; setVolume then stores the
 * level, moves the slider, brings the view up and updates the marks. The two shared views are
 * separate objects, each with its own level.
 */
#include "plugins/video/H5VideoVolumeView.h"

#include <cmath>

#include "runtime/Class.h"
#include "plugins/video/MPVolumeView.h"

RT_DEFINE(H5VideoVolumeView, H5VideoLevelView)

H5VideoVolumeView* H5VideoVolumeView::sharedView() {
  // Built once, also under concurrent first calls; lives as long as the process.
  static H5VideoVolumeView* const shared = makeShared([] { return rt::make<H5VideoVolumeView>(rt::make<MPVolumeView>()); });
  return shared;
}

H5VideoVolumeView* H5VideoVolumeView::nativePageSharedView() {
  static H5VideoVolumeView* const shared = makeShared([] { return rt::make<H5VideoVolumeView>(rt::make<MPVolumeView>()); });
  return shared;
}

H5VideoVolumeView::H5VideoVolumeView(rt::Ref<UIView> systemVolumeView) : volumeView_(std::move(systemVolumeView)) {
  build("QXKXVideo.bundle/video_volume", "video_volume", "Volume", volume_);
  if (volumeView_) {
    volumeView_->setFrame(CGRect{});
    volumeView_->setHidden(true);
    addSubview(volumeView_.get());
    for (const auto& sub : volumeView_->subviews()) {
      // The slider is found by class name. If none matches, the pointer stays null and setVolume
      // only updates the display.
      if (rt::className(sub.get()) == "MPVolumeSlider") {
        volumeViewSlider_ = rt::Ref<UISlider>(static_cast<UISlider*>(sub.get()));
        break;
      }
    }
  }
}

void H5VideoVolumeView::setVolume(double volume) {
  volume_ = volume;
  const float value = static_cast<float>(volume);
  if (volumeViewSlider_) volumeViewSlider_->setValue(value);
  appearSoundView();
  updateLongView(value);
}

void H5VideoVolumeView::updateLongView(double level) {
  // Part marks are cut off, so 7.9 shows 7, and levels above 1 stop at kMarks. The range is
  // checked before the cast because converting NaN or a negative number to size_t is undefined.
  const double marks = level * static_cast<double>(kMarks);
  // NaN and negative levels show none.
  size_t shown = marks >= 1 ? static_cast<size_t>(std::min(marks, static_cast<double>(kMarks))) : 0;
  setMarksShown(shown);
}
