// The editor's editing view: the current image laid out in the editing area, the
// clipping view under the crop grid, and the edit it records.
//
// Layout: the image is fitted (aspect fit) into the view inset by 20 points, above the
// crop toolbar's 60; that fitted size is the clipping view's reference size and its
// first minimum zoom. While clipping, the grid is the largest rectangle of the selected
// ratio (an item of the extra list, chosen by the aspect-ratio index counting from 1;
// index 0 is free) centred on the image; zooming in (`zoomGrid`) keeps the grid on
// screen and makes it cover less of the image.
//
// Edit data (the crop in pixels of the upright image, centred, and the turn) is recorded
// whenever clipping starts or the grid changes; there is none before the first clipping
// or after `reset`. `createEditedImage` crops and turns the image on a global queue and
// hands the result over on the main queue.
//
// Threads: main thread only, but for that rendering.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "packages/editor/JWClippingView.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIViewController.h"

// An item of the editor's ratio list (what the list calls on each item).
class JWExtraAspectRatio : public rt::Object {
  RT_DECLARE(JWExtraAspectRatio)

 public:
  virtual int32_t jw_aspectWidth() const { return 0; }
  virtual int32_t jw_aspectHeight() const { return 0; }
  virtual std::string jw_aspectDelimiter() const { return "x"; }
  virtual bool autoAspectRatio() const { return false; }
};

struct JWEditData {
  CGRect cropRect{};   // pixels of the upright image
  int64_t angle = 0;   // degrees, counter-clockwise
};

class JWEditingView : public UIView {
  RT_DECLARE(JWEditingView)

 public:
  static constexpr double kMargin = 20;
  static constexpr double kToolbarHeight = 60;

  explicit JWEditingView(CGRect frame);

  rt::Ref<UIImage> image() const { return image_; }
  void setImage(rt::Ref<UIImage> image);

  std::vector<rt::Ref<JWExtraAspectRatio>> extraAspectRatioList;
  int64_t aspectRatioIndex() const { return aspectRatioIndex_; }
  // Ignored while the ratio is fixed.
  void setAspectRatioIndex(int64_t index);
  bool isFixedAspectRatio() const { return fixedAspectRatio_; }
  void setFixedAspectRatio(bool fixed) { fixedAspectRatio_ = fixed; }
  // The selected ratio's item, or null (free grid).
  rt::Ref<JWExtraAspectRatio> selectedAspectRatio() const;

  bool isClipping() const { return clipping_; }
  void setClipping(bool clipping, bool animated);
  // The simulated user's pinch: the image `scale` times its fitted size (at least 1).
  void zoomGrid(double scale);
  CGRect gridRect() const { return gridRect_; }
  JWClippingView* clippingView() const { return clippingView_.get(); }
  // The image as laid out (points of this view).
  CGRect imageRect() const { return imageView_->frame(); }
  // The clipping view's turn or zoom changed (after an animated turn).
  void clippingDidChange();

  std::optional<JWEditData> editData() const { return editData_; }
  void discardEditDataForTesting() { editData_.reset(); }
  void createEditedImage(std::function<void(rt::Ref<UIImage>)> completion) const;
  // Forgets the edit: no edit data, no turn, first zoom; clipping ends.
  void reset();
  bool canReset() const { return editData_.has_value(); }

  // Added by a host (JWEditorCategory): the pixel-size label and the page.
  rt::Ref<UILabel> imagePixel;
  rt::WeakRef<UIViewController> controller;

 private:
  void layout();
  void record();

  rt::Ref<UIImage> image_;
  rt::Ref<UIImageView> imageView_;
  rt::Ref<JWClippingView> clippingView_;
  rt::Ref<UIView> grid_;
  int64_t aspectRatioIndex_ = 0;
  bool fixedAspectRatio_ = false;
  bool clipping_ = false;
  CGRect gridRect_{};
  std::optional<JWEditData> editData_;
};
