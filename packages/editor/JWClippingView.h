// The editor's clipping view: the image under the crop grid, with its turn (degrees, in
// quarter turns), its zoom and the layout size the image was fitted into.
//
// A clockwise step subtracts 90° (the editor counts angles counter-clockwise), wrapping
// to 0 at ±360. In crop mode (JWEditorCategory) the turn is handed to the editing view
// at once; otherwise it runs as a 0.25 s animation, during which further steps are
// ignored, as they are while the user drags or the view decelerates.
//
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "platform/ui/UIView.h"

class JWEditingView;

class JWClippingView : public UIView {
  RT_DECLARE(JWClippingView)

 public:
  static constexpr double kRotationSeconds = 0.25;

  JWClippingView() = default;

  int64_t angle = 0;
  double zoomScale = 1;
  double firstMinimumZoomScale = 1;
  // The size in points the image is laid out in (fitted into the editing area).
  CGSize referenceSize{};
  bool dragging = false;
  bool decelerating = false;
  bool rotating = false;
  // The editing view owning this one.
  JWEditingView* clippingDelegate = nullptr;

  void rotateClockwise(bool clockwise);
  // Back to no turn and the first zoom.
  void reset();
};
