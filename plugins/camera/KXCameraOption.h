// The options of one camera capture: the shared media options and what only the camera
// reads (resolution, camera, format, duration, popover anchor).
//
// `optionWithJSON` gives the camera's defaults (JPEG, rear camera, 1280×720, resize,
// quality 80, compressed videos, the original size) and parses an object; anything
// else leaves every default, without a save path (the path utility's default place).
// An object without "filename" saves there too.
//
// Threads: as KXBaseOption.
#pragma once

#include <cstdint>

#include "packages/photopicker/KXBaseOption.h"
#include "runtime/Ref.h"

class KXCameraOption : public KXBaseOption {
  RT_DECLARE(KXCameraOption)

  KXCameraOption();

  static rt::Ref<KXCameraOption> optionWithJSON(const vor::Json& options);
  void parse(const vor::Json& options, CGRect staffRect) override;

  // The camera picker's video quality: 0 high, 1 medium, 2 low, 3 640×480, 4 1280×720,
  // 5 960×540; also the photo's long side (1280, 960, 640 for 4, 5, 3).
  int64_t resolution = 4;
  // 0 rear, 1 front.
  int64_t cameraDevice = 0;
  // 1 photo, 0 video (set by the action).
  int64_t captureMode = 1;
  // 1 JPEG, 0 PNG.
  int64_t encodingType = 1;
  float videoMaximumDuration = 0;

  // A crop with its dictionary: the camera's crop flow.
  bool wantsCropFlow() const { return crop.has_value() && cropWidth >= 1 && cropHeight >= 1; }
};
