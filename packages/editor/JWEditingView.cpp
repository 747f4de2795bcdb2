/*
 * Fits an image into the view, derives the crop grid from the selected ratio, and turns grid, zoom
 * and angle into a crop rectangle in pixels. While clipping, changes of ratio, zoom or turn go
 * through clippingDidChange(), which lays out first and records second, because the record divides
 * by sizes the layout has just written. Rendering works from copies of the image and the recorded
 * edit, so the background block does not read the view.
 */
#include "packages/editor/JWEditingView.h"

#include <algorithm>
#include <cmath>

#include "packages/editor/JWEditorCategory.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIColor.h"

RT_DEFINE(JWExtraAspectRatio, rt::Object)
RT_DEFINE(JWEditingView, UIView)

JWEditingView::JWEditingView(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::blackColor());
  clippingView_ = rt::make<JWClippingView>();
  clippingView_->clippingDelegate = this;
  addSubview(clippingView_.get());
  imageView_ = rt::make<UIImageView>();
  clippingView_->addSubview(imageView_.get());
  grid_ = rt::make<UIView>();
  grid_->layer().setBorderWidth(2);
  grid_->layer().setBorderColor(UIColor::whiteColor());
  grid_->setHidden(true);
  addSubview(grid_.get());
  if (const auto& init = JWEditorCategory::installed().customInit) init(*this);
}

void JWEditingView::setImage(rt::Ref<UIImage> image) {
  image_ = std::move(image);
  imageView_->setImage(image_);
  layout();
}

void JWEditingView::setAspectRatioIndex(int64_t index) {
  if (fixedAspectRatio_) return;
  aspectRatioIndex_ = index;
  if (clipping_) clippingDidChange();
}

rt::Ref<JWExtraAspectRatio> JWEditingView::selectedAspectRatio() const {
  // Index 1 is element 0 of the list; zero, a negative index or one past the end gives null, which
  // layout() takes as a free grid.
  if (aspectRatioIndex_ < 1 || static_cast<size_t>(aspectRatioIndex_) > extraAspectRatioList.size()) return nullptr;
  return extraAspectRatioList[static_cast<size_t>(aspectRatioIndex_ - 1)];
}

void JWEditingView::layout() {
  CGRect b = bounds();
  double areaW = std::max(0.0, b.size.width - 2 * kMargin);
  double areaH = std::max(0.0, b.size.height - 2 * kMargin - kToolbarHeight);
  CGSize s = image_ ? image_->size() : CGSize{};
  // A 375 x 667 view leaves an area of 335 x 567, so a 1000 x 2000 image gets min(0.335, 0.2835)
  // and is laid out at 283.5 x 567. Without a usable image the factor is 0, and record() then
  // returns early.
  double fit = s.width > 0 && s.height > 0 ? std::min(areaW / s.width, areaH / s.height) : 0;
  CGSize ref{s.width * fit, s.height * fit};
  clippingView_->setFrame(b);
  clippingView_->referenceSize = ref;
  // The user's zoom is kept relative to the fitted size.
  double z = clippingView_->firstMinimumZoomScale > 0 ? clippingView_->zoomScale / clippingView_->firstMinimumZoomScale : 1;
  // The relative zoom has to be taken before the old minimum is replaced here. A zoom of 0.6 over
  // a minimum of 0.3 is 2, so a new fit of 0.5 gives a zoom of 1.
  clippingView_->firstMinimumZoomScale = fit;
  clippingView_->zoomScale = fit * std::max(1.0, z);
  CGPoint c{kMargin + areaW / 2, kMargin + areaH / 2};
  imageView_->setFrame({{c.x - ref.width / 2, c.y - ref.height / 2}, ref});
  CGRect grid = imageView_->frame();
  if (rt::Ref<JWExtraAspectRatio> r = selectedAspectRatio(); r && r->jw_aspectWidth() > 0 && r->jw_aspectHeight() > 0) {
    double ratio = static_cast<double>(r->jw_aspectWidth()) / r->jw_aspectHeight();
    double w = ref.width, h = ref.width / ratio;
    // The full width is tried first and the height limits it: in a 300 x 200 image a 1:1 ratio
    // asks for a height of 300, so both sides become 200.
    if (h > ref.height) h = ref.height, w = ref.height * ratio;
    grid = {{c.x - w / 2, c.y - h / 2}, {w, h}};
  }
  gridRect_ = grid;
  grid_->setFrame(grid);
}

void JWEditingView::setClipping(bool clipping, bool) {
  clipping_ = clipping;
  grid_->setHidden(!clipping);
  if (imagePixel) imagePixel->setAlpha(clipping ? 1 : 0);
  // Leaving the mode records nothing, so the last edit stays available to createEditedImage().
  if (clipping) clippingDidChange();
}

void JWEditingView::zoomGrid(double scale) {
  clippingView_->zoomScale = clippingView_->firstMinimumZoomScale * std::max(1.0, scale);
  clippingDidChange();
}

void JWEditingView::clippingDidChange() {
  layout();
  if (!clipping_) return;
  record();
  if (const auto& update = JWEditorCategory::installed().updateImagePixelText) update(*this);
}

void JWEditingView::record() {
  if (!image_ || image_->empty() || clippingView_->firstMinimumZoomScale <= 0) return;
  CGSize ref = clippingView_->referenceSize;
  if (ref.width <= 0 || ref.height <= 0) return;
  double z = clippingView_->zoomScale / clippingView_->firstMinimumZoomScale;
  CGSize s = image_->size();
  // With grid and reference both 300 wide, a relative zoom of 2 and an image 1000 points wide at
  // scale 2, this is 150 * (2000 / 300) = 1000 pixels, and the crop starts at (2000 - 1000) / 2 =
  // 500.
  double w = gridRect_.size.width / z * (image_->scale() * s.width / ref.width);
  double h = gridRect_.size.height / z * (image_->scale() * s.height / ref.height);
  double pw = s.width * image_->scale(), ph = s.height * image_->scale();
  editData_ = JWEditData{{{(pw - w) / 2, (ph - h) / 2}, {w, h}}, clippingView_->angle};
}

void JWEditingView::createEditedImage(std::function<void(rt::Ref<UIImage>)> completion) const {
  rt::Ref<UIImage> image = image_;
  std::optional<JWEditData> data = editData_;
  vor::globalQueue().async([image, data, completion = std::move(completion)] {
    rt::Ref<UIImage> out;
    if (image && data) {
      // The crop comes before the turn because its rectangle is in pixels of the unturned image.
      // An angle of -90, one clockwise step, then becomes 1 quarter turn.
      out = image->imageCroppedToRect(data->cropRect);
      // Counter-clockwise degrees; the image operation counts clockwise quarter turns.
      if (out && data->angle % 360 != 0) out = out->imageRotatedByQuarterTurns(static_cast<int>(-data->angle / 90));
    }
    vor::mainQueue().async([out, completion] { completion(out); });
  });
}

void JWEditingView::reset() {
  editData_.reset();
  clippingView_->reset();
  // Calls layout() and not clippingDidChange(), which would record a new edit at once if clipping
  // is still on.
  layout();
}
