// The system volume view as the player uses it: a view (kept hidden) whose first
// subview is the system's volume slider, a slider of class "MPVolumeSlider" whose
// value is the device's output volume. Setting the slider's value sets the output
// volume of the shared audio output (H5SystemVolume), whose observers hear it.
//
// Threads: main thread (the slider's value changes the output volume, main only).
#pragma once

#include "platform/ui/UISlider.h"
#include "platform/ui/UIView.h"

class MPVolumeSlider : public UISlider {
  RT_DECLARE(MPVolumeSlider)

  // Starts at the current output volume.
  MPVolumeSlider();
  void setValue(float value) override;
};

class MPVolumeView : public UIView {
  RT_DECLARE(MPVolumeView)

  // With its volume slider.
  MPVolumeView();
  explicit MPVolumeView(CGRect frame);
};
