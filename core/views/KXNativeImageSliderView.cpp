/*
 * Builds the image preview from an options object and handles leaving it and long presses on its
 * images. The constructor reads the base URL, fills the page list through setContentImages and
 * then picks the first page. The options stay stored, because simulateLongPress looks the image up
 * there again and tells the delegate its source and path.
 */
#include "core/views/KXNativeImageSliderView.h"

#include <algorithm>

#include "core/engine/KWPathUtil.h"
#include "core/base/LMRKeys.h"

KXNativeImageSliderView::KXNativeImageSliderView(vor::Json options)
    : options_(options.is_object() ? std::move(options) : vor::Json::object()) {
  auto c = options_.find("current");
  if (c != options_.end() && c->is_number()) current_ = c->get<int64_t>();
  setBackgroundColor(UIColor::blackColor());
  std::string base;
  auto b = options_.find(g_lmr_string_baseURL);
  if (b != options_.end() && b->is_string()) base = b->get<std::string>();
  auto images = options_.find("images");
  if (images != options_.end()) setContentImages(*images, base, false);
  // Runs after setContentImages, which resets index_ to 0. With 3 pages, a "current" of 7 opens
  // page 2.
  if (current_ > 0) index_ = std::min<int64_t>(current_, std::max<int64_t>(0, static_cast<int64_t>(paths_.size()) - 1));
}

void KXNativeImageSliderView::setSliderBgColor(rt::Ref<UIColor> color) {
  bgColor_ = std::move(color);
  setBackgroundColor(bgColor_);
}

void KXNativeImageSliderView::exitBroswerMode() {
  // Removal may drop the superview's reference, so this one keeps the view alive until the method
  // returns.
  rt::Ref<KXNativeImageSliderView> keep(this);
  removeFromSuperview();
}

bool KXNativeImageSliderView::simulateLongPress(int64_t index) {
  auto images = options_.find("images");
  if (images == options_.end() || !images->is_array() || index < 0 || static_cast<size_t>(index) >= images->size()) return false;
  const vor::Json& image = options_["images"][static_cast<size_t>(index)];
  std::string src;
  if (image.is_object()) {
    auto s = image.find("src");
    if (s != image.end() && s->is_string()) src = s->get<std::string>();
  }
  std::string base;
  auto b = options_.find(g_lmr_string_baseURL);
  if (b != options_.end() && b->is_string()) base = b->get<std::string>();
  std::string path;
  // An empty source, or one that does not resolve, still reaches the delegate, with an empty path.
  if (!src.empty()) path = KWPathUtil::h5Path2SysPath(src, base).value_or("");
  if (delegate_) delegate_->longPressForIndex(index, src, path);
  return true;
}
