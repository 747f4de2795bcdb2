// What a host application adds to the editor's views, as a category would on the
// platform: set once when the host loads; empty members leave the editor's own
// behaviour. The views ask `cropMode` (the host's shared crop-to-size state) rather than
// their page, so one answer governs every view of whichever editor is open.
//
// Threads: set before any editor opens; read on the main thread.
#pragma once

#include <cstdint>
#include <functional>

class JWEditingView;
class JWClippingView;

struct JWEditorCategory {
  // Whether the shared state asks for a crop to a size.
  std::function<bool()> cropMode;
  // After the editing view has built its own subviews.
  std::function<void(JWEditingView&)> customInit;
  // "qx_rotate:angle:": a crop-mode quarter turn of the current image.
  std::function<void(JWEditingView&, JWClippingView&, int64_t angle)> rotate;
  // "updateImagePixelText": when clipping starts and whenever the grid changes.
  std::function<void(JWEditingView&)> updateImagePixelText;

  static void install(JWEditorCategory category);
  static const JWEditorCategory& installed();
  static bool inCropMode();
};
