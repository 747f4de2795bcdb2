/*
 * Draws one of two images inside a view and works out the rectangle it fills. The setters store an
 * image or the highlighted flag and then mark the view for display. Drawing picks the image
 * through displayedImage, asks rectForContentMode for its place and has the image draw itself
 * there. sizeThatFits makes the same choice, so the size it reports is that of the image that
 * would be drawn.
 */
#include "platform/ui/UIImageView.h"

#include <algorithm>

#include "platform/ui/UIGraphics.h"

RT_DEFINE(UIImageView, UIView)

UIImageView::UIImageView() : UIImageView(CGRect{}) {}

UIImageView::UIImageView(CGRect frame) : UIView(frame) { setUserInteractionEnabled(false); }

UIImageView::UIImageView(rt::Ref<UIImage> image) : UIImageView(CGRect{}) {
  // The size is read before the move below gives the image away; a null image makes a 0 × 0 frame.
  const CGSize size = image ? image->size() : CGSize{};
  image_ = std::move(image);
  setFrame({{0, 0}, size});
}

void UIImageView::setImage(rt::Ref<UIImage> image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

void UIImageView::setHighlightedImage(rt::Ref<UIImage> image) {
  highlightedImage_ = std::move(image);
  setNeedsDisplay();
}

void UIImageView::setHighlighted(bool highlighted) {
  highlighted_ = highlighted;
  setNeedsDisplay();
}

const rt::Ref<UIImage>& UIImageView::displayedImage() const {
  return highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
}

CGSize UIImageView::sizeThatFits(CGSize) const {
  const rt::Ref<UIImage>& image = displayedImage();
  return image ? image->size() : CGSize{};
}

void UIImageView::drawRect(CGRect rect) {
  const rt::Ref<UIImage>& image = displayedImage();
  if (!image || image->empty()) return;
  image->drawInRect(vor::rectForContentMode(contentMode(), image->size(), rect));
}

namespace vor {

CGRect rectForContentMode(UIViewContentMode mode, CGSize content, CGRect bounds) {
  const double bw = bounds.size.width, bh = bounds.size.height;
  const double cw = content.width, ch = content.height;
  // Written as a negated test so that a NaN side also ends here, before the aspect modes divide by
  // cw and ch.
  if (!(cw > 0) || !(ch > 0)) return bounds;
  const double x0 = bounds.origin.x, y0 = bounds.origin.y;
  // fx and fy are the shares of the spare room left before the content: 20 wide in 100 with fx 0.5
  // starts at 40.
  const auto place = [&](double w, double h, double fx, double fy) {
    return CGRect{{x0 + (bw - w) * fx, y0 + (bh - h) * fy}, {w, h}};
  };
  switch (mode) {
    case UIViewContentModeScaleAspectFit:
    case UIViewContentModeScaleAspectFill: {
      const double sx = bw / cw, sy = bh / ch;
      // For 20 × 20 in 100 × 50 the ratios are 5 and 2.5: fit takes 2.5 (50 × 50), fill takes 5
      // (100 × 100, starting at y = -25).
      const double s = mode == UIViewContentModeScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      return place(cw * s, ch * s, 0.5, 0.5);
    }
    case UIViewContentModeCenter:
      return place(cw, ch, 0.5, 0.5);
    case UIViewContentModeTop:
      return place(cw, ch, 0.5, 0);
    case UIViewContentModeBottom:
      return place(cw, ch, 0.5, 1);
    case UIViewContentModeLeft:
      return place(cw, ch, 0, 0.5);
    case UIViewContentModeRight:
      return place(cw, ch, 1, 0.5);
    case UIViewContentModeTopLeft:
      return place(cw, ch, 0, 0);
    case UIViewContentModeTopRight:
      return place(cw, ch, 1, 0);
    case UIViewContentModeBottomLeft:
      return place(cw, ch, 0, 1);
    case UIViewContentModeBottomRight:
      return place(cw, ch, 1, 1);
    case UIViewContentModeScaleToFill:
    case UIViewContentModeRedraw:
    default:
      return bounds;
  }
}

}  // namespace vor
