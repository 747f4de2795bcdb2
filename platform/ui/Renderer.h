// Draws view trees into images: how a person looks at what the program shows, and how
// features capture views.
//
// What is drawn, per view, back to front: the background colour (inside the corner
// radius), the view's own content (drawRect, clipped to its bounds), the subviews in
// order, then the border (inside the bounds, following the corner radius). Hidden views
// and their subtrees are skipped; a view's alpha applies to it and its subtree as a
// whole; clipsToBounds clips the content and subviews to the (rounded) bounds; transforms
// apply about the view's centre. A view whose transform cannot be inverted shows nothing.
//
// Threads: main thread (view trees are main-thread objects). Blocks while drawing.
#pragma once

#include <string>

#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"
#include "runtime/Result.h"

namespace vor {

// The view and its subtree in the view's own bounds space (its own frame and transform
// do not apply; its hidden flag and alpha do), bounds size × scale pixels (rounded, at
// least 1). Pending layout runs first. Null for a null view.
rt::Ref<UIImage> renderView(UIView* view, double scale = 1);

// Draws the view tree into the current graphics context (UIGraphics.h), its bounds
// scaled into `rect`. Does nothing without a current context.
void drawViewHierarchyInRect(UIView* view, CGRect rect);

// Writes the image as PNG; the file appears whole or not at all.
// Errors: 1 the image cannot be encoded (null or empty), 2 the file cannot be written.
Result<void> writePNG(const UIImage* image, const std::string& path);

}  // namespace vor
