// Image helpers the core adds to the platform's views and images.
//
// Threads: `qx_screenshot` on the main thread (it draws views); `qx_checkImageIsPureWhite`
// on any thread (images are immutable).
#pragma once

#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"
#include "runtime/Ref.h"

// `screenshot:clipRect:`: the part `clip` (points, in the view's own space) of the view
// as it is drawn now, at the main screen's scale, over white (what a web view
// shows where its page draws nothing). Null for a null view, an empty or
// non-finite clip, a clip outside the view, or one larger than UIImage::kMaxPixels.
rt::Ref<UIImage> qx_screenshot(UIView* view, CGRect clip);

// `checkImageIsPureWhite:`: every pixel opaque white (a blank page). False for a null
// or empty image.
bool qx_checkImageIsPureWhite(const UIImage* image);

// `imageOrientationToString`: "up", "down", "left", "right", "upMirrored",
// "downMirrored", "leftMirrored", "rightMirrored" ("up" for anything else).
const char* imageOrientationToString(UIImageOrientation orientation);
