// The core's image slider in preview mode: a full-window view that shows a list of
// images one at a time, with a page indicator, until the user or `exitBroswerMode`
// leaves it. A long press on an image tells the delegate.
//
// Options (`initWithOptions:`): "images" ([{"src": page path or URL}]), "current",
// "loop", "fullscreen", "indicator" (0 none, 1 default dots, 2 numbers) and the base URL
// (`g_lmr_string_baseURL`) relative sources are read against.
//
// Threads: main thread only. The delegate is not owned; its owner clears it or
// outlives the view (the dialog plugin is both delegate and context).
#pragma once

#include <string>

#include "platform/ui/UIView.h"
#include "runtime/Json.h"

class QXSlidrImageItemDelegate {
 public:
  virtual ~QXSlidrImageItemDelegate() = default;
  virtual void longPressForIndex(int64_t index, const std::string& url, const std::string& path) = 0;
};

class KXNativeImageSliderView : public UIView {
  RT_DECLARE(KXNativeImageSliderView)

 public:
  KXNativeImageSliderView() = default;
  explicit KXNativeImageSliderView(vor::Json options);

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
  int64_t currentIndex() const { return current_; }
  size_t imageCount() const;
  // Leaves the preview: the view leaves its superview.
  void exitBroswerMode();
  // The user's long press on image `index`: the delegate hears its index, source (as
  // given) and the path it was read from (the source resolved against the base URL).
  // False when there is no such image.
  bool simulateLongPress(int64_t index);

 private:
  vor::Json options_ = vor::Json::object();
  QXSlidrImageItemDelegate* delegate_ = nullptr;
  rt::WeakRef<rt::Object> context_;
  int64_t belongTo_ = 1;
  rt::Ref<UIColor> bgColor_;
  bool isPreview_ = false;
  bool zooming_ = false;
  int64_t current_ = 0;
};
