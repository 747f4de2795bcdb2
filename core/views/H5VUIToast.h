// The core's toast: a short message (optionally with an icon) drawn over a view, which
// hides itself after its auto-hide time (2 seconds unless set) on the main run loop's
// clock.
//
// Two ways in: the static `show(text, alignment)` for the core's own short notices
// (recorded with 0 top, 1 centre, 2 bottom so tests and the channel's peer can see them,
// and written to the diagnostic log; any thread), and the toast object the dialog plugin
// configures and shows in a view (main thread only). The object's setters record what
// was set; a shown toast is a subview of the view it was made for and is owned by it
// until it hides (`hide:`, or its time running out) and leaves it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"
#include "runtime/Json.h"

class H5VUIToast : public UIView {
  RT_DECLARE(H5VUIToast)

 public:
  struct Shown {
    std::string text;
    int verticalAlignment;
  };
  static void show(const std::string& text, int verticalAlignment);
  static std::vector<Shown> shownForTesting();
  static void resetForTesting();

  // --- the toast object (main thread) ------------------------------------------------
  static constexpr double kDefaultAutoHideTime = 2.0;

  H5VUIToast();
  // "initWithSuperView:withType:": type 1 rich text, 0 plain.
  H5VUIToast(UIView* superView, int64_t type);

  int64_t type() const { return type_; }
  UIView* superViewForToast() const { return superView_.lock().get(); }
  const std::string& baseURL() const { return baseURL_; }
  void setBaseURL(std::string url) { baseURL_ = std::move(url); }
  const std::optional<vor::Json>& richTextStyle() const { return richTextStyle_; }
  void setRichTextStyle(vor::Json style) { richTextStyle_ = std::move(style); }
  const std::string& jsContextWebviewId() const { return webviewId_; }
  void setJsContextWebviewId(std::string id) { webviewId_ = std::move(id); }
  const std::string& labelText() const { return text_; }
  void setLabelText(std::string text);
  CGSize imageSize() const { return imageSize_; }
  void setImageSize(CGSize size) { imageSize_ = size; }
  const rt::Ref<UIImage>& iconImage() const { return icon_; }
  // One that comes once the toast shows (decoded off the main thread) lays it out again.
  void setIconImage(rt::Ref<UIImage> image);
  // 0 block (icon above the text), 1 inline (icon beside it).
  int64_t layoutMode() const { return layoutMode_; }
  void setLayoutMode(int64_t mode) { layoutMode_ = mode; }
  double autoHideTime() const { return autoHideTime_; }
  void setAutoHideTime(double seconds) { autoHideTime_ = seconds; }
  // Horizontal: 0 left, 1 right; nothing set: centred.
  std::optional<int64_t> alignment() const { return alignment_; }
  void setAlignment(int64_t a) { alignment_ = a; }
  // Vertical: 3 top, 2 centre; nothing set: near the bottom.
  std::optional<int64_t> verticalAlignment() const { return verticalAlignment_; }
  void setVerticalAlignment(int64_t a) { verticalAlignment_ = a; }
  const rt::Ref<UIColor>& bkColor() const { return bkColor_; }
  void setBkColor(rt::Ref<UIColor> color) { bkColor_ = std::move(color); }

  // "show:": lays the toast out in its view and starts the auto-hide time. "hide:":
  // leaves the view at once (no animation in this headless core).
  void show(bool animated);
  void hide(bool animated);
  bool isShowing() const { return showing_; }

 private:
  void layout();

  int64_t type_ = 0;
  rt::WeakRef<UIView> superView_;
  std::string baseURL_;
  std::optional<vor::Json> richTextStyle_;
  std::string webviewId_;
  std::string text_;
  CGSize imageSize_{};
  rt::Ref<UIImage> icon_;
  int64_t layoutMode_ = 0;
  double autoHideTime_ = kDefaultAutoHideTime;
  std::optional<int64_t> alignment_;
  std::optional<int64_t> verticalAlignment_;
  rt::Ref<UIColor> bkColor_;
  rt::Ref<UILabel> label_;
  bool showing_ = false;
  uint64_t hideTimer_ = 0;
};
