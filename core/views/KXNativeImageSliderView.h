// The core's image slider: a row of images, one page each, shown one at a time.
//
// As a native view of type "ImageSlider" a horizontal swipe of more than a quarter of
// the width turns to the next or the previous page; the page hears "change" with
// {"index"} through the view's listeners. Images are page paths (resolved against the
// given base with KWPathUtil, read when first shown; one that cannot be read shows
// nothing) or {"src": path}.
//
// In preview mode (made with `initWithOptions:`) it is a full-window view that shows a
// list of images until the user or `exitBroswerMode` leaves it; a long press on an image
// tells the delegate. Options: "images" ([{"src": page path or URL}]), "current", "loop",
// "fullscreen", "indicator" (0 none, 1 default dots, 2 numbers) and the base URL
// (`g_lmr_string_baseURL`) relative sources are read against.
//
// Threads: main thread only. The delegate is not owned; its owner clears it or outlives
// the view (the dialog plugin is both delegate and context).
#pragma once

#include <string>
#include <vector>

#include "core/views/KXNativeView.h"
#include "runtime/Json.h"

class QXSlidrImageItemDelegate {
 public:
  virtual ~QXSlidrImageItemDelegate() = default;
  virtual void longPressForIndex(int64_t index, const std::string& url, const std::string& path) = 0;
};

class KXNativeImageSliderView : public KXNativeView {
  RT_DECLARE(KXNativeImageSliderView)

 public:
  static constexpr size_t kMaxImages = 1000;

  KXNativeImageSliderView() = default;
  KXNativeImageSliderView(std::string viewUUID, std::optional<std::string> viewName, std::optional<std::string> identity)
      : KXNativeView(std::move(viewUUID), std::move(viewName), std::move(identity)) {}
  // Preview mode.
  explicit KXNativeImageSliderView(vor::Json options);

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

  // --- preview mode ---
  const vor::Json& options() const { return options_; }
  void setDelegate(QXSlidrImageItemDelegate* delegate) { delegate_ = delegate; }
  QXSlidrImageItemDelegate* delegate() const { return delegate_; }
  void setContext(rt::Object* context) { context_ = context; }
  // 1 a frame's, 2 the app window's.
  void setBelongTo(int64_t owner) { belongTo_ = owner; }
  int64_t belongTo() const { return belongTo_; }
  void setSliderBgColor(rt::Ref<UIColor> color);
  const rt::Ref<UIColor>& sliderBgColor() const { return bgColor_; }
  void setIsPreviewImage(bool preview) { isPreview_ = preview; }
  bool isPreviewImage() const { return isPreview_; }
  void setItemsCanZooming(bool zooming) { zooming_ = zooming; }
  bool itemsCanZooming() const { return zooming_; }
  // The "current" option as given.
  int64_t currentIndex() const { return current_; }
  // Leaves the preview: the view leaves its superview.
  void exitBroswerMode();
  // The user's long press on image `index` of the options: the delegate hears its index,
  // source (as given) and the path it was read from (the source resolved against the base
  // URL). False when there is no such image.
  bool simulateLongPress(int64_t index);

 private:
  std::vector<std::string> paths_;
  int64_t index_ = 0;
  // The one image held, the current page's once decoded (off the main thread, in the
  // drawn images' queue, charged to their pixels): swiping through a thousand pages
  // holds one, and painting never decodes.
  struct Shown {
    int64_t index = -1;
    rt::Ref<UIImage> image;
    std::shared_ptr<const PixelCharge> charge;
    // The decode it waits for; 0 when none runs.
    uint64_t ticket = 0;
    // Tried and came to nothing: tried again only when the page is shown anew.
    bool tried = false;
  };
  Shown shown_;
  uint64_t nextTicket_ = 1;
  void showCurrentImage();
  CGPoint start_{};

  vor::Json options_ = vor::Json::object();
  QXSlidrImageItemDelegate* delegate_ = nullptr;
  rt::WeakRef<rt::Object> context_;
  int64_t belongTo_ = 1;
  rt::Ref<UIColor> bgColor_;
  bool isPreview_ = false;
  bool zooming_ = false;
  int64_t current_ = 0;
};
