// Image helpers the core adds to the platform's views and images.
//
// Threads: the screenshots on the main thread (they draw views); `qx_checkImageIsPureWhite`
// on any thread (images are immutable).
#pragma once

#include <functional>

#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"
#include "runtime/Ref.h"

// `screenshot:clipRect:`: the part `clip` (points, in the view's own space) of the view
// as it is drawn now, at the main screen's scale, over white (what a web view
// shows where its page draws nothing). Null for a null view, an empty or
// non-finite clip, a clip outside the view, or one larger than UIImage::kMaxPixels.
// Pages are drawn as the last `qx_screenshotWithPages` took them, else not at all.
rt::Ref<UIImage> qx_screenshot(UIView* view, CGRect clip);
// `qx_screenshot` with the pictures of the pages shown in the view taken first (the
// browser is asked; nothing waits for it): `then` gets the image on the main thread,
// at once when no page is shown there; null when a page shown there could not be
// pictured (an image without it would tell a lie).
void qx_screenshotWithPages(UIView* view, CGRect clip, std::function<void(rt::Ref<UIImage> image)> then);

// `checkImageIsPureWhite:`: every pixel opaque white (a blank page). False for a null
// or empty image.
bool qx_checkImageIsPureWhite(const UIImage* image);

// `imageOrientationToString`: "up", "down", "left", "right", "upMirrored",
// "downMirrored", "leftMirrored", "rightMirrored" ("up" for anything else).
const char* imageOrientationToString(UIImageOrientation orientation);
