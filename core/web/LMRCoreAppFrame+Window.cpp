// A frame's window-manager state and the values synchronous page calls read (see
// LMRCoreAppFrame.h).
#include "core/web/LMRCoreAppFrame.h"

vor::Json LMRCoreAppFrame::options() const {
  vor::MutexLock g(mutex_);
  return options_;
}

void LMRCoreAppFrame::setOptions(vor::Json options) {
  vor::MutexLock g(mutex_);
  // New styles are merged into the ones the frame has.
  if (!options_.is_object() || !options.is_object()) {
    // If either side is no object there is nothing to merge, so the new value replaces the old
    // one; a null thus clears the styles.
    options_ = std::move(options);
    return;
  }
  // The merge is one level deep: {"top": "0px", "width": "50%"} with {"top": "44px"} gives top
  // 44px and width 50%. A nested object is replaced whole, and a null is stored as the key's value
  // rather than removing the key.
  for (auto& [key, value] : options.items()) options_[key] = std::move(value);
}

vor::Json LMRCoreAppFrame::userData() const {
  vor::MutexLock g(mutex_);
  return userData_;
}

void LMRCoreAppFrame::setUserData(vor::Json data) {
  vor::MutexLock g(mutex_);
  userData_ = std::move(data);
}

std::string LMRCoreAppFrame::opener() const {
  vor::MutexLock g(mutex_);
  return opener_;
}

void LMRCoreAppFrame::setOpener(std::string id) {
  vor::MutexLock g(mutex_);
  opener_ = std::move(id);
}

std::optional<std::string> LMRCoreAppFrame::parent() const {
  vor::MutexLock g(mutex_);
  return parent_;
}

void LMRCoreAppFrame::setParent(std::optional<std::string> id) {
  vor::MutexLock g(mutex_);
  parent_ = std::move(id);
}

// Answers from the copy that the engine's load callbacks keep, without asking the engine.
std::string LMRCoreAppFrame::locationHrefSnapshot() const {
  vor::MutexLock g(mutex_);
  return hrefSnapshot_;
}

std::string LMRCoreAppFrame::docTitleSnapshot() const {
  vor::MutexLock g(mutex_);
  return titleSnapshot_;
}

void LMRCoreAppFrame::setPreventLayout(bool prevent) { preventLayout_ = prevent; }

std::vector<rt::Ref<LMRCoreAppFrame>> LMRCoreAppFrame::children(bool deep) const {
  (void)deep;
  std::vector<rt::Ref<LMRCoreAppFrame>> out;
  rt::Ref<LMRWebHostApp> ctx = hostApp();
  // Once the application is gone, a frame has no children to report.
  if (!ctx) return out;
  for (const auto& f : ctx->webFrames()) {
    // A child is a frame of the application whose parent id is this frame's, wherever its view
    // sits.
    if (f.get() != this && f->parent() == frameID_) out.push_back(f);
  }
  return out;
}

std::vector<rt::Ref<KXNativeView>> LMRCoreAppFrame::allSubNViews() const {
  vor::MutexLock g(nViewsMutex_);
  std::vector<rt::Ref<KXNativeView>> out;
  for (const auto& [key, view] : nViews_) {
    // Views of other kinds, such as child frames, are left out. The references are copied under
    // the lock, so a caller can use the views without it.
    if (auto native = rt::cast<KXNativeView>(view)) out.push_back(native);
  }
  return out;
}

void LMRCoreAppFrame::appendFllowNView(KXNativeView* view) {
  // The view's own UUID is the key, so appending it again renews its entry instead of adding a
  // second.
  if (view) appendNView(view, view->viewUUID());
}

void LMRCoreAppFrame::setHidden(bool hidden) {
  UIView::setHidden(hidden);
  hiddenState_ = hidden;
}

void LMRCoreAppFrame::didMoveToSuperview() {
  UIView::didMoveToSuperview();
  // This runs on removal too, when there is no superview and the flag becomes false.
  inViewTree_ = static_cast<bool>(superview());
}
