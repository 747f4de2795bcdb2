// The current graphics context and bitmap image contexts.
//
// Each thread has its own stack of current contexts: views draw into the top one
// (drawRect), and an image context is a bitmap the caller draws into and then takes as
// an image. Contexts pushed must be popped on the same thread, in reverse order.
#pragma once

#include "platform/ui/CGContext.h"
#include "platform/ui/UIImage.h"

// The top of this thread's stack, or null.
CGContextRef UIGraphicsGetCurrentContext();
// The caller keeps the context alive until it pops it.
void UIGraphicsPushContext(CGContextRef context);
void UIGraphicsPopContext();

// A transparent (or, when opaque, black) bitmap of size × scale pixels (rounded, at
// least 1 each way) made current; `scale` not positive means the main screen's scale
// (read without a lock: do not change the screen's scale while another thread begins
// an image context). Its coordinates are points with the origin at the top left.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, double scale);
void UIGraphicsBeginImageContext(CGSize size);
// What the innermost image context holds now (orientation Up, the context's scale), or
// null when the current context is not an image context.
rt::Ref<UIImage> UIGraphicsGetImageFromCurrentImageContext();
// Ends the innermost image context (and pops it). Does nothing when the current context
// is not an image context.
void UIGraphicsEndImageContext();
