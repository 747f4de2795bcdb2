// Native views inside a frame (see LMRCoreAppFrame.h and KXNativeView.h).
#include "core/views/KXNativeView.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/web/LMRNView.h"

// A view this frame lies inside is refused, as adding it would make the view tree a cycle. A key
// stands for one view: a different view already under it is taken out first, while the same view
// only has its entry renewed.
void LMRCoreAppFrame::appendNView(UIView* view, const std::string& key) {
  if (!view || view == this || isDescendantOfView(view)) return;
  // Holds the view through the steps below, since erasing its old entry drops a reference.
  rt::Ref<UIView> keep(view);
  rt::Ref<UIView> replaced;
  {
    vor::MutexLock g(nViewsMutex_);
    for (auto it = nViews_.begin(); it != nViews_.end(); ++it) {
      if (it->first != key) continue;
      if (it->second != keep) replaced = it->second;
      nViews_.erase(it);
      break;
    }
  }
  // Done outside the lock, because removing a subview runs `willRemoveSubview`, which takes
  // `nViewsMutex_` itself.
  if (replaced && replaced->superview().get() == this) replaced->removeFromSuperview();
  addSubview(view);
  {
    vor::MutexLock g(nViewsMutex_);
    // Entered only after `addSubview`: should that take the view out of this frame first,
    // `willRemoveSubview` would erase an entry made earlier.
    nViews_.emplace_back(key, keep);
  }
  if (auto* native = rt::cast<KXNativeView>(view)) {
    native->setBelongTo(KXNativeView::kBelongToFrame);
    native->setParent(frameID());
  } else if (auto* child = rt::cast<LMRCoreAppFrame>(view)) {
    // Set after the move, since a former parent frame clears the child's parent in its own
    // `willRemoveSubview`.
    child->setParent(frameID());
  } else if (auto* feature = rt::cast<LMRNView>(view)) {
    feature->setBelongTo(KXNativeView::kBelongToFrame);
    feature->setParent(frameID());
  }
  if (auto* native = rt::cast<KXNativeView>(view)) layoutNView(native);
  if (auto* feature = rt::cast<LMRNView>(view)) layoutNView(feature);
}

void LMRCoreAppFrame::willRemoveSubview(UIView* subview) {
  UIView::willRemoveSubview(subview);
  // A view that leaves the frame (moved elsewhere, or removed) is no longer one of its.
  {
    vor::MutexLock g(nViewsMutex_);
    std::erase_if(nViews_, [subview](const auto& entry) { return entry.second.get() == subview; });
  }
  // The parent is cleared only while it still names this frame, so a child that another frame has
  // already claimed keeps its new parent.
  if (auto* child = rt::cast<LMRCoreAppFrame>(subview); child && child->parent() == frameID()) {
    child->setParent(std::nullopt);
  }
}

bool LMRCoreAppFrame::removedNViewById(const std::string& key) {
  rt::Ref<UIView> view;
  {
    vor::MutexLock g(nViewsMutex_);
    for (auto it = nViews_.begin(); it != nViews_.end(); ++it) {
      if (it->first != key) continue;
      view = it->second;
      nViews_.erase(it);
      break;
    }
  }
  if (!view) return false;
  if (view->superview().get() == this) view->removeFromSuperview();
  // `willRemoveSubview` clears the parent only for a view that sat in this frame; this also covers
  // a child whose superview is another.
  if (auto* child = rt::cast<LMRCoreAppFrame>(view.get())) child->setParent(std::nullopt);
  return true;
}

void LMRCoreAppFrame::removedNView(UIView* view) {
  if (!view) return;
  bool found = false;
  {
    vor::MutexLock g(nViewsMutex_);
    for (auto it = nViews_.begin(); it != nViews_.end(); ++it) {
      if (it->second.get() != view) continue;
      nViews_.erase(it);
      found = true;
      break;
    }
  }
  auto* child = rt::cast<LMRCoreAppFrame>(view);
  // A child frame that names this one as its parent is accepted even without an entry. Other views
  // need one, or the call does nothing.
  if (!found && !(child && child->parent() == frameID())) return;
  if (view->superview().get() == this) view->removeFromSuperview();
  if (child) child->setParent(std::nullopt);
}

void LMRCoreAppFrame::layoutApplyOptions() {
  ++layoutApplyCount_;
  // `allSubNViews` returns a copy, so the mutex is not held while the views are laid out.
  for (const auto& v : allSubNViews()) layoutNView(v.get());
}

void LMRCoreAppFrame::updateSubNViews(const vor::Json& descriptions) {
  vor::MutexLock g(nViewsMutex_);
  subNViewDescriptions_ = descriptions;
}

vor::Json LMRCoreAppFrame::subNViewDescriptions() const {
  vor::MutexLock g(nViewsMutex_);
  return subNViewDescriptions_;
}

void LMRCoreAppFrame::layoutNView(KXNativeView* view) {
  if (view && !preventLayout_) view->layoutInContainer(getContentRect());
}

void LMRCoreAppFrame::layoutNView(LMRNView* view) {
  if (view && !preventLayout_) view->layoutInContainer(getContentRect());
}

rt::Ref<KXNativeView> LMRCoreAppFrame::nViewForKey(const std::string& key) const {
  vor::MutexLock g(nViewsMutex_);
  for (const auto& [k, v] : nViews_) {
    // The first entry with the key decides: if its view is of another kind, the answer is null and
    // the search does not go on.
    if (k == key) return rt::cast<KXNativeView>(v);
  }
  return nullptr;
}
