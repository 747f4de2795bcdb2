/*
 * Builds a slider view from a JSON options object and answers questions about its images from that
 * same object on demand. A long press looks up the image's source, resolves it against the base
 * address in the options and hands both to the delegate.
 */
#include "core/KXNativeImageSliderView.h"

#include "core/KWPathUtil.h"
#include "core/LMRKeys.h"

RT_DEFINE(KXNativeImageSliderView, UIView)

KXNativeImageSliderView::KXNativeImageSliderView(vor::Json options)
    : options_(options.is_object() ? std::move(options) : vor::Json::object()) {
  auto c = options_.find("current");
  if (c != options_.end() && c->is_number()) current_ = c->get<int64_t>();
  setBackgroundColor(UIColor::blackColor());
}

void KXNativeImageSliderView::setSliderBgColor(rt::Ref<UIColor> color) {
  bgColor_ = std::move(color);
  setBackgroundColor(bgColor_);
}

size_t KXNativeImageSliderView::imageCount() const {
  auto it = options_.find("images");
  return it != options_.end() && it->is_array() ? it->size() : 0;
}

void KXNativeImageSliderView::exitBroswerMode() {
  // Leaving the superview may drop the last reference, so this one keeps the object alive until
  // the method returns.
  rt::Ref<KXNativeImageSliderView> keep(this);
  removeFromSuperview();
}

bool KXNativeImageSliderView::simulateLongPress(int64_t index) {
  if (index < 0 || static_cast<size_t>(index) >= imageCount()) return false;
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
  // The path stays empty for a missing or unresolvable source; the delegate is called all the
  // same.
  if (!src.empty()) path = KWPathUtil::h5Path2SysPath(src, base).value_or("");
  if (delegate_) delegate_->longPressForIndex(index, src, path);
  return true;
}
