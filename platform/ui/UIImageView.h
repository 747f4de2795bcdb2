// A view that shows an image, placed in its bounds by the view's contentMode.
//
// Defaults are the platform's: no image, user interaction off, contentMode scale to
// fill. initWithImage: sizes the view to the image. While highlighted, the highlighted
// image is shown when one is set.
//
// Threads: main thread only.
#pragma once

#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"

class UIImageView : public UIView {
  RT_DECLARE(UIImageView)

  UIImageView();
  explicit UIImageView(CGRect frame);
  // initWithImage: the frame is (0, 0, image size).
  explicit UIImageView(rt::Ref<UIImage> image);

  const rt::Ref<UIImage>& image() const { return image_; }
  virtual void setImage(rt::Ref<UIImage> image);
  const rt::Ref<UIImage>& highlightedImage() const { return highlightedImage_; }
  virtual void setHighlightedImage(rt::Ref<UIImage> image);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  // What is drawn now: the highlighted image while highlighted (when set), else the image.
  const rt::Ref<UIImage>& displayedImage() const;

  // The displayed image's size; 0 × 0 without one.
  CGSize sizeThatFits(CGSize size) const override;
  void drawRect(CGRect rect) override;

 private:
  rt::Ref<UIImage> image_;
  rt::Ref<UIImage> highlightedImage_;
  bool highlighted_ = false;
};

namespace vor {

// Where content of `contentSize` goes in `bounds` under `mode`. Aspect fit shows all of
// it, letterboxed and centred; aspect fill covers the bounds, centred (and overflows);
// the positional modes keep the content's size. Redraw stretches like scale to fill.
// A content size without area gives the bounds.
CGRect rectForContentMode(UIViewContentMode mode, CGSize contentSize, CGRect bounds);

}  // namespace vor
