// Native views inside a frame (see LMRCoreAppFrame.h and KXNativeView.h).
#include "core/KXNativeView.h"
#include "core/LMRCoreAppFrame.h"

void LMRCoreAppFrame::appendNView(KXNativeView* view, const std::string& key) {
  if (!view) return;
  rt::Ref<KXNativeView> keep(view);
  for (auto it = nViews_.begin(); it != nViews_.end(); ++it) {
    if (it->first != key) continue;
    if (it->second != keep) it->second->removeFromSuperview();
    nViews_.erase(it);
    break;
  }
  nViews_.emplace_back(key, keep);
  view->setBelongTo(KXNativeView::kBelongToFrame);
  view->setParent(frameID());
  addSubview(view);
  layoutNView(view);
}

void LMRCoreAppFrame::layoutNView(KXNativeView* view) {
  if (view) view->layoutInContainer(getContentRect());
}

rt::Ref<KXNativeView> LMRCoreAppFrame::nViewForKey(const std::string& key) const {
  for (const auto& [k, v] : nViews_) {
    if (k == key) return v;
  }
  return nullptr;
}
