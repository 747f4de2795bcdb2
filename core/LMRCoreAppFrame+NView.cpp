// Native views inside a frame (see LMRCoreAppFrame.h and KXNativeView.h).
#include "core/KXNativeView.h"
#include "core/LMRCoreAppFrame.h"

// Files a native view under a key, then makes it the frame's child and lays it out. Another view
// under that key leaves its superview first; the same view given again only moves to the end of
// the list. The lock is released before the view is attached and laid out.
void LMRCoreAppFrame::appendNView(KXNativeView* view, const std::string& key) {
  if (!view) return;
  rt::Ref<KXNativeView> keep(view);
  std::unique_lock<std::mutex> g(nViewsMutex_);
  for (auto it = nViews_.begin(); it != nViews_.end(); ++it) {
    if (it->first != key) continue;
    if (it->second != keep) it->second->removeFromSuperview();
    nViews_.erase(it);
    break;
  }
  nViews_.emplace_back(key, keep);
  g.unlock();
  view->setBelongTo(KXNativeView::kBelongToFrame);
  view->setParent(frameID());
  addSubview(view);
  layoutNView(view);
}

// Does nothing while preventLayout_ is set.
void LMRCoreAppFrame::layoutNView(KXNativeView* view) {
  if (view && !preventLayout_) view->layoutInContainer(getContentRect());
}

rt::Ref<KXNativeView> LMRCoreAppFrame::nViewForKey(const std::string& key) const {
  std::lock_guard<std::mutex> g(nViewsMutex_);
  for (const auto& [k, v] : nViews_) {
    if (k == key) return v;
  }
  return nullptr;
}
