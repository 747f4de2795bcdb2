/*
 * Ties a slider to the output volume: construction uses the base setter, so nothing is written
 * back, while later changes pass on the value the slider actually kept.
 */
#include "plugins/video/MPVolumeView.h"

#include "plugins/video/H5SystemVolume.h"

RT_DEFINE(MPVolumeSlider, UISlider)
RT_DEFINE(MPVolumeView, UIView)

MPVolumeSlider::MPVolumeSlider() { UISlider::setValue(H5SystemVolume::shared().outputVolume()); }

void MPVolumeSlider::setValue(float value) {
  UISlider::setValue(value);
  H5SystemVolume::shared().setOutputVolume(this->value());
}

MPVolumeView::MPVolumeView() : MPVolumeView(CGRect{}) {}

MPVolumeView::MPVolumeView(CGRect frame) : UIView(frame) { addSubview(rt::make<MPVolumeSlider>().get()); }
