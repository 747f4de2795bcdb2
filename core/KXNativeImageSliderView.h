// A native view of type "ImageSlider": a row of images, one page each, shown one at a
// time. A horizontal swipe of more than a quarter of the width turns to the next or the
// previous page; the page hears "change" with {"index"} through the view's listeners.
//
// Images are page paths (resolved against the given base with KWPathUtil, read when
// first shown; one that cannot be read shows nothing) or {"src": path}.
//
// Threads: main thread only.
#pragma once

#include <string>
#include <vector>

#include "core/KXNativeView.h"

class KXNativeImageSliderView : public KXNativeView {
  RT_DECLARE(KXNativeImageSliderView)

  static constexpr size_t kMaxImages = 1000;

  KXNativeImageSliderView() = default;
  KXNativeImageSliderView(std::string viewUUID, std::optional<std::string> viewName, std::optional<std::string> identity)
      : KXNativeView(std::move(viewUUID), std::move(viewName), std::move(identity)) {}

  // `setContentImages:BaseURL:appendNode:`. Without append the list replaces the images
  // and the first page shows; with it they are added at the end. At most kMaxImages.
  void setContentImages(const vor::Json& images, const std::string& baseURL, bool append);
  int64_t currentImageIndex() const { return index_; }
  void setCurrentImageIndex(int64_t index);
  size_t imageCount() const { return paths_.size(); }
  // The resolved paths ("" for one that resolved to nothing).
  const std::vector<std::string>& imagePaths() const { return paths_; }

  void drawRect(CGRect rect) override;
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

 private:
  std::vector<std::string> paths_;
  std::vector<rt::Ref<UIImage>> loaded_;
  int64_t index_ = 0;
  CGPoint start_{};
};
