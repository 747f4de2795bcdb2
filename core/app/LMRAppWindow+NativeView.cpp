// The application window's native views (see LMRAppWindow.h and KXNativeView.h).
#include <algorithm>
#include <cctype>

#include "core/views/KXNativeImageSliderView.h"
#include "core/views/KXNativeView.h"
#include "core/engine/KXPlugin.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRNView.h"
#include "platform/foundation/ThreadCheck.h"

// Makes, finds, places and closes the window's native views. Creation adds a view to nativeViews_,
// which the lookups search, after closing any view already there under the same UUID. Showing
// attaches a view to the container if it has no parent view yet, hiding leaves it attached, and
// closing takes it off both the screen and the list. The owner mark decides whether the window
// lays a view out when showing it and whether it is dropped along with a frame.
rt::Ref<KXNativeView> LMRAppWindow::createNativeViewById(const std::string& viewUUID,
                                                         const std::optional<std::string>& jsId,
                                                         const std::optional<vor::Json>& styles,
                                                         const std::optional<std::string>& viewType) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (rt::Ref<KXNativeView> old = getNativeViewById(viewUUID)) closeNView(old.get());
  // An image slider by its type, in any letter case.
  std::string lowerType = viewType.value_or("");
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // non-ASCII bytes give where char is signed.
  for (char& c : lowerType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  rt::Ref<KXNativeView> view = lowerType == "imageslider"
                                   ? rt::Ref<KXNativeView>(rt::make<KXNativeImageSliderView>(viewUUID, jsId, viewType))
                                   : rt::make<KXNativeView>(viewUUID, jsId, viewType);
  view->setBelongTo(KXNativeView::kBelongToAppWindow);
  view->setOptions(styles);
  // Locked only here, since getNativeViewById and closeNView above take the same mutex themselves.
  std::lock_guard<std::mutex> g(mutex_);
  nativeViews_.push_back(view);
  return view;
}

rt::Ref<KXNativeView> LMRAppWindow::createNavigationbarById(const std::string& viewUUID,
                                                            const std::optional<vor::Json>& styles,
                                                            const std::string& frameID, KXPlugin* jsContext) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (rt::Ref<KXNativeView> old = getNativeViewById(viewUUID)) closeNView(old.get());
  auto bar = rt::make<KXNativeNavigationbar>(viewUUID, std::nullopt);
  // The frame mark and the parent id are what dropNativeViewsOfFrame matches; with this mark
  // showNView attaches the bar without laying it out.
  bar->setBelongTo(KXNativeView::kBelongToFrame);
  bar->setParent(frameID);
  bar->setContext(jsContext);
  bar->setOptions(styles);
  std::lock_guard<std::mutex> g(mutex_);
  nativeViews_.push_back(bar);
  return bar;
}

rt::Ref<KXNativeView> LMRAppWindow::getNativeViewById(const std::string& viewUUID) const {
  std::lock_guard<std::mutex> g(mutex_);
  for (const auto& v : nativeViews_) {
    if (v->viewUUID() == viewUUID) return v;
  }
  return nullptr;
}

rt::Ref<KXNativeView> LMRAppWindow::getNativeViewByJSId(const std::string& jsId) const {
  std::lock_guard<std::mutex> g(mutex_);
  for (const auto& v : nativeViews_) {
    // Names are not kept unique at creation as UUIDs are, so the earliest made match wins.
    if (v->viewName() == jsId) return v;
  }
  return nullptr;
}

void LMRAppWindow::showNView(KXNativeView* view) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!view) return;
  // A view that already has a parent view stays where it is and is only unhidden.
  if (!view->superview() && contentView_) {
    contentView_->addSubview(view);
    if (view->belongTo() == KXNativeView::kBelongToAppWindow) layoutNView(view);
  }
  view->setHidden(false);
}

void LMRAppWindow::showNView(KXNativeView* view, UIView* below) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  rt::Ref<UIView> container = below ? below->superview() : nullptr;
  // Falls back to the plain show when there is no place to insert at: `below` is null or detached,
  // or the view is already attached.
  if (!view || view->superview() || !container) return showNView(view);
  container->insertSubviewBelowSubview(view, below);
  if (view->belongTo() == KXNativeView::kBelongToAppWindow && contentView_) layoutNView(view);
  view->setHidden(false);
}

void LMRAppWindow::hiddenNView(KXNativeView* view) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (view) view->setHidden(true);
}

void LMRAppWindow::closeNView(KXNativeView* view) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!view) return;
  // The parent view and the list may hold the last references, so this one keeps the view valid
  // until the erase is done. Being declared before the lock, it is released after the mutex.
  rt::Ref<KXNativeView> keep(view);
  view->removeFromSuperview();
  std::lock_guard<std::mutex> g(mutex_);
  std::erase(nativeViews_, keep);
}

void LMRAppWindow::layoutNView(KXNativeView* view) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!view || !contentView_) return;
  view->layoutInContainer(contentView_->bounds());
}

void LMRAppWindow::layoutNView(LMRNView* view) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!view || !contentView_) return;
  view->layoutInContainer(contentView_->bounds());
}

void LMRAppWindow::removeNView(UIView* view) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  auto* feature = rt::cast<LMRNView>(view);
  if (!feature) return;
  std::optional<std::string> parent = feature->parent();
  if (feature->belongTo() == KXNativeView::kBelongToFrame && parent) {
    // The frame is found by the parent id and so has to be told before the id is cleared below.
    if (rt::Ref<LMRCoreAppFrame> frame = getFrameByID(*parent)) frame->removedNView(view);
  }
  feature->setBelongTo(0);
  feature->setParent(std::nullopt);
}

void LMRAppWindow::dropNativeViewsOfFrame(const std::string& frameID) {
  std::vector<rt::Ref<KXNativeView>> gone;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& v : nativeViews_) {
      if (v->belongTo() == KXNativeView::kBelongToFrame && v->parent() == frameID) gone.push_back(v);
    }
    // `gone` still holds the erased views, so they can be detached after the lock is released.
    std::erase_if(nativeViews_, [&](const auto& v) { return std::find(gone.begin(), gone.end(), v) != gone.end(); });
  }
  for (const auto& v : gone) v->removeFromSuperview();
}
