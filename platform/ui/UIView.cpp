/*
 * Keeps a tree of views consistent while its geometry, membership and layout state change.
 * Geometry setters funnel into one routine that resizes subviews and refreshes safe areas, and
 * both of these walk down from parent to child. Membership changes run hooks around the actual
 * list edit, holding strong references because a hook may change the tree. Marking a view for
 * layout posts at most one pending pass per window, which then lays out marked views from the top.
 * Coordinate conversion goes up to a root and back down, one superview step at a time, and hit
 * testing uses the same steps.
 */
#include "platform/ui/UIView.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(UIView, UIResponder)

namespace {

CGPoint sub(CGPoint a, CGPoint b) { return {a.x - b.x, a.y - b.y}; }
CGPoint add(CGPoint a, CGPoint b) { return {a.x + b.x, a.y + b.y}; }

// Splits `delta` over the flexible parts in proportion to their sizes (equally when
// they are all zero).
void distribute(double delta, double* parts[3], const bool flexible[3]) {
  // With sizes 10, 60 and 30, both margins flexible and a delta of 40, the flexible total is 40:
  // the left margin gains 10, the right gains 30, and the width stays 60.
  double total = 0;
  int count = 0;
  for (int i = 0; i < 3; ++i) {
    if (flexible[i]) {
      total += *parts[i];
      ++count;
    }
  }
  // With no flexible part, nothing absorbs the change, so the view keeps its origin and size.
  if (count == 0) return;
  for (int i = 0; i < 3; ++i) {
    if (!flexible[i]) continue;
    *parts[i] += total != 0 ? delta * (*parts[i] / total) : delta / count;
  }
}

}  // namespace

// The subtree's window hooks, parents before children; the lists are copied so a hook
// may change the tree.
void UIView::willMoveSubtreeToWindow(UIView* v, UIWindow* w) {
  // The reference keeps the view alive if its own hook drops the last other one.
  rt::Ref<UIView> keep(v);
  v->willMoveToWindow(w);
  auto subs = v->subviews();
  for (auto& s : subs) willMoveSubtreeToWindow(s.get(), w);
}

void UIView::didMoveSubtreeToWindow(UIView* v) {
  rt::Ref<UIView> keep(v);
  v->didMoveToWindow();
  // The controller hears of the move after its view's own hook and before the subviews' hooks.
  if (auto vc = rt::cast<UIViewController>(v->viewController_.lock())) vc->viewMovedWindow(v->window() != nullptr);
  auto subs = v->subviews();
  for (auto& s : subs) didMoveSubtreeToWindow(s.get());
}

// --- CALayer -----------------------------------------------------------------------

bool CALayer::masksToBounds() const { return view_->clipsToBounds(); }
// The flag is stored only in the view. Going through the virtual setter lets a subclass override
// see changes made through the layer too.
void CALayer::setMasksToBounds(bool m) {
  VOR_CHECK_MAIN_THREAD("layer changes");
  view_->setClipsToBounds(m);
}
void CALayer::setCornerRadius(double r) {
  VOR_CHECK_MAIN_THREAD("layer changes");
  cornerRadius_ = r;
}
void CALayer::setBorderWidth(double w) {
  VOR_CHECK_MAIN_THREAD("layer changes");
  borderWidth_ = w;
}
void CALayer::setBorderColor(rt::Ref<UIColor> c) {
  VOR_CHECK_MAIN_THREAD("layer changes");
  borderColor_ = std::move(c);
}
void CALayer::setShadowColor(rt::Ref<UIColor> c) {
  VOR_CHECK_MAIN_THREAD("layer changes");
  shadowColor_ = std::move(c);
}
void CALayer::setShadowOpacity(double o) {
  VOR_CHECK_MAIN_THREAD("layer changes");
  shadowOpacity_ = o;
}
void CALayer::setShadowOffset(CGSize o) {
  VOR_CHECK_MAIN_THREAD("layer changes");
  shadowOffset_ = o;
}
void CALayer::setShadowRadius(double r) {
  VOR_CHECK_MAIN_THREAD("layer changes");
  shadowRadius_ = r;
}

// --- construction --------------------------------------------------------------------

UIView::UIView() = default;

// Fields are set directly, with no hooks or layout pass. A frame of (10, 20, 100, 50) gives bounds
// (0, 0, 100, 50) and center (60, 45).
UIView::UIView(CGRect frame) {
  frame = CGRectStandardize(frame);
  bounds_ = CGRectMake(0, 0, frame.size.width, frame.size.height);
  center_ = CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame));
}

UIView::~UIView() = default;

// --- geometry --------------------------------------------------------------------------

CGRect UIView::frame() const {
  // The rectangle is centred on the origin so the transform acts about the view's center; the
  // offset then moves it into place. The bounds origin plays no part. For a 100 by 50 view centred
  // at (60, 45), a quarter turn gives (35, -5, 50, 100).
  CGRect local = CGRectMake(-bounds_.size.width / 2, -bounds_.size.height / 2, bounds_.size.width,
                            bounds_.size.height);
  if (!CGAffineTransformIsIdentity(transform_)) local = CGRectApplyAffineTransform(local, transform_);
  return CGRectOffset(local, center_.x, center_.y);
}

void UIView::setFrame(CGRect frame) {
  VOR_CHECK_MAIN_THREAD("view changes");
  frame = CGRectStandardize(frame);
  // Passing the current bounds origin on keeps the scroll position when the frame changes.
  applyGeometry(CGRect{bounds_.origin, frame.size}, CGPointMake(CGRectGetMidX(frame), CGRectGetMidY(frame)));
}

void UIView::setBounds(CGRect bounds) {
  VOR_CHECK_MAIN_THREAD("view changes");
  // The center stays put, so a new size grows or shrinks about it: going from width 100 to 120
  // moves the left edge 10 to the left.
  applyGeometry(CGRectStandardize(bounds), center_);
}

void UIView::setCenter(CGPoint center) {
  VOR_CHECK_MAIN_THREAD("view changes");
  applyGeometry(bounds_, center);
}

void UIView::setTransform(CGAffineTransform transform) {
  VOR_CHECK_MAIN_THREAD("view changes");
  // Recorded before the equality test, so setting the current value inside an animation block
  // still involves this view.
  noteAnimatableChange();
  if (transform == transform_) return;
  transform_ = transform;
  updateSafeAreaInSubtree();
}

// Common end of the frame, bounds and center setters. The new values must be stored before
// boundsSizeChanged runs, because subviews read this view's new size from it. Moving or scrolling
// alone marks no layout here, but it can still change how much the safe area covers, so the insets
// are refreshed either way.
void UIView::applyGeometry(CGRect bounds, CGPoint center) {
  noteAnimatableChange();
  if (bounds == bounds_ && center == center_) return;
  CGSize oldSize = bounds_.size;
  bounds_ = bounds;
  center_ = center;
  if (oldSize != bounds_.size) boundsSizeChanged(oldSize);
  updateSafeAreaInSubtree();
}

void UIView::boundsSizeChanged(CGSize oldSize) {
  setNeedsLayout();
  if (!autoresizesSubviews_) return;
  // A copy, because a subview's setFrame override may change the list.
  auto subs = subviews_;
  for (auto& s : subs) s->resizeWithOldSuperviewSize(oldSize);
}

void UIView::resizeWithOldSuperviewSize(CGSize oldSize) {
  UIViewAutoresizing m = autoresizingMask_;
  auto sup = superview();
  if (m == UIViewAutoresizingNone || !sup) return;
  CGSize newSize = sup->bounds().size;
  CGRect f = frame();

  // The three parts add up to the old superview width, so once the delta is shared among them they
  // add up to the new one.
  double left = f.origin.x, width = f.size.width, right = oldSize.width - f.origin.x - f.size.width;
  double* h[3] = {&left, &width, &right};
  bool hf[3] = {(m & UIViewAutoresizingFlexibleLeftMargin) != 0, (m & UIViewAutoresizingFlexibleWidth) != 0,
                (m & UIViewAutoresizingFlexibleRightMargin) != 0};
  distribute(newSize.width - oldSize.width, h, hf);

  double top = f.origin.y, height = f.size.height, bottom = oldSize.height - f.origin.y - f.size.height;
  double* v[3] = {&top, &height, &bottom};
  bool vf[3] = {(m & UIViewAutoresizingFlexibleTopMargin) != 0, (m & UIViewAutoresizingFlexibleHeight) != 0,
                (m & UIViewAutoresizingFlexibleBottomMargin) != 0};
  distribute(newSize.height - oldSize.height, v, vf);

  // A flexible size can be shrunk past zero when the superview loses more than the view has; it
  // stops at 0.
  CGRect nf = CGRectMake(left, top, std::max(0.0, width), std::max(0.0, height));
  if (nf != f) setFrame(nf);
}

// --- appearance ------------------------------------------------------------------------

void UIView::setHidden(bool hidden) {
  VOR_CHECK_MAIN_THREAD("view changes");
  // Unlike alpha, this is not recorded in an open animation block.
  hidden_ = hidden;
}

void UIView::setAlpha(double alpha) {
  VOR_CHECK_MAIN_THREAD("view changes");
  noteAnimatableChange();
  alpha_ = std::clamp(alpha, 0.0, 1.0);
}

void UIView::setBackgroundColor(rt::Ref<UIColor> color) {
  VOR_CHECK_MAIN_THREAD("view changes");
  noteAnimatableChange();
  backgroundColor_ = std::move(color);
}

void UIView::setClipsToBounds(bool clips) {
  VOR_CHECK_MAIN_THREAD("view changes");
  clipsToBounds_ = clips;
}
void UIView::setUserInteractionEnabled(bool enabled) {
  VOR_CHECK_MAIN_THREAD("view changes");
  userInteractionEnabled_ = enabled;
}
void UIView::setContentMode(UIViewContentMode mode) {
  VOR_CHECK_MAIN_THREAD("view changes");
  contentMode_ = mode;
}
void UIView::setTag(int64_t tag) {
  VOR_CHECK_MAIN_THREAD("view changes");
  tag_ = tag;
}
void UIView::setAutoresizingMask(UIViewAutoresizing mask) {
  VOR_CHECK_MAIN_THREAD("view changes");
  autoresizingMask_ = mask;
}
void UIView::setAutoresizesSubviews(bool on) {
  VOR_CHECK_MAIN_THREAD("view changes");
  autoresizesSubviews_ = on;
}

rt::Ref<UIColor> UIView::tintColor() const {
  // The nearest set tint is looked up on each call and nothing is cached, so a changed ancestor or
  // a moved view needs no update pass.
  for (auto v = rt::Ref<UIView>(const_cast<UIView*>(this)); v; v = v->superview()) {
    if (v->tintColor_) return v->tintColor_;
  }
  static const rt::Ref<UIColor> systemBlue = UIColor::colorWithRed(0, 122.0 / 255, 1, 1);
  return systemBlue;
}

void UIView::setTintColor(rt::Ref<UIColor> color) {
  VOR_CHECK_MAIN_THREAD("view changes");
  // Null clears the view's own tint, and tintColor() falls back to the ancestors again.
  tintColor_ = std::move(color);
}
void UIView::setOverrideUserInterfaceStyle(UIUserInterfaceStyle style) {
  VOR_CHECK_MAIN_THREAD("view changes");
  overrideUserInterfaceStyle_ = style;
}

void UIView::setNeedsDisplay() {
  VOR_CHECK_MAIN_THREAD("view changes");
  ++needsDisplayCount_;
}
void UIView::drawRect(CGRect) {}

// --- safe area ---------------------------------------------------------------------------

void UIView::setSafeAreaInsets(UIEdgeInsets insets) {
  VOR_CHECK_MAIN_THREAD("view changes");
  // The override holds through moves and resizes until it is cleared. Descendants derive their
  // insets from it, since their search for a source stops at the first view with an override.
  safeAreaOverride_ = insets;
  updateSafeAreaInSubtree();
}

void UIView::clearSafeAreaInsetsOverride() {
  VOR_CHECK_MAIN_THREAD("view changes");
  safeAreaOverride_.reset();
  updateSafeAreaInSubtree();
}

// Takes the source's safe rectangle into this view's space and measures how far each edge of the
// bounds lies outside it. With a top inset of 44 on the source, a view at y = 20 in it gets a top
// inset of 24, and one at y = 100 gets -56 clamped to 0. Without a source all insets are zero.
UIEdgeInsets UIView::computeSafeAreaInsets() const {
  rt::Ref<UIView> source = superview();
  while (source && !source->safeAreaOverride_ && !source->isWindow()) source = source->superview();
  if (!source) return {};
  CGRect safe = convertRectFromView(UIEdgeInsetsInsetRect(source->bounds(), source->safeAreaInsets()), source.get());
  CGRect b = bounds_;
  auto clampTo = [](double v, double limit) { return std::clamp(v, 0.0, std::max(0.0, limit)); };
  return {clampTo(CGRectGetMinY(safe) - CGRectGetMinY(b), b.size.height),
          clampTo(CGRectGetMinX(safe) - CGRectGetMinX(b), b.size.width),
          clampTo(CGRectGetMaxY(b) - CGRectGetMaxY(safe), b.size.height),
          clampTo(CGRectGetMaxX(b) - CGRectGetMaxX(safe), b.size.width)};
}

// Parents must be updated before children, because a child's value may be computed from the stored
// insets of an ancestor.
void UIView::updateSafeAreaInSubtree() {
  rt::Ref<UIView> keep(this);
  UIEdgeInsets now = safeAreaOverride_ ? *safeAreaOverride_ : computeSafeAreaInsets();
  if (now != safeAreaInsets_) {
    safeAreaInsets_ = now;
    setNeedsLayout();
    safeAreaInsetsDidChange();
  }
  auto subs = subviews_;
  // Descends even when this view's value did not change: a subview measures from the source and
  // its own position, so its value may differ anyway.
  for (auto& s : subs) s->updateSafeAreaInSubtree();
}

// --- tree ----------------------------------------------------------------------------------

rt::Ref<UIWindow> UIView::window() const {
  for (auto v = rt::Ref<UIView>(const_cast<UIView*>(this)); v; v = v->superview()) {
    if (v->isWindow()) return rt::Ref<UIWindow>(static_cast<UIWindow*>(v.get()));
  }
  return nullptr;
}

rt::Ref<UIView> UIView::rootView() const {
  rt::Ref<UIView> v(const_cast<UIView*>(this));
  while (auto up = v->superview()) v = up;
  return v;
}

// A view counts as its own descendant. endEditing and removeFromSuperview rely on this to catch
// the case where the view itself is first responder.
bool UIView::isDescendantOfView(const UIView* view) const {
  if (!view) return false;
  for (auto v = rt::Ref<UIView>(const_cast<UIView*>(this)); v; v = v->superview()) {
    if (v.get() == view) return true;
  }
  return false;
}

void UIView::addSubview(UIView* view) { insertSubviewAtIndex(view, static_cast<int64_t>(subviews_.size())); }

void UIView::insertSubviewAtIndex(UIView* view, int64_t index) {
  if (!view) return;
  size_t count = subviews_.size();
  // The index refers to the list without the view. In a list of three, a view already there can go
  // to 2 at most.
  if (view->superview_.lock().get() == this) --count;  // it moves within the list
  index = std::clamp<int64_t>(index, 0, static_cast<int64_t>(count));
  insertSubviewAt(view, static_cast<size_t>(index));
}

void UIView::insertSubviewAboveSubview(UIView* view, UIView* sibling) {
  if (!view || view == sibling) return;
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  if (it == subviews_.end()) return addSubview(view);
  size_t i = static_cast<size_t>(it - subviews_.begin());
  // Removing the view first shifts the sibling down when the view sat below it.
  auto self = std::find(subviews_.begin(), subviews_.end(), view);
  // In [A, B, C], putting A above B finds B at 1, lowers that to 0 and inserts at 1, giving [B, A,
  // C].
  if (self != subviews_.end() && self < it) --i;
  insertSubviewAt(view, i + 1);
}

void UIView::insertSubviewBelowSubview(UIView* view, UIView* sibling) {
  if (!view || view == sibling) return;
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  if (it == subviews_.end()) return insertSubviewAt(view, 0);
  size_t i = static_cast<size_t>(it - subviews_.begin());
  auto self = std::find(subviews_.begin(), subviews_.end(), view);
  // In [A, B, C], putting A below C finds C at 2, lowers that to 1 and gives [B, A, C].
  if (self != subviews_.end() && self < it) --i;
  insertSubviewAt(view, i);
}

void UIView::insertSubviewAt(UIView* view, size_t index) {
  VOR_CHECK_MAIN_THREAD("view changes");
  if (view == this || isDescendantOfView(view)) return;  // would make a cycle
  // The old superview may hold the last strong reference, so the view must be kept across the
  // detach.
  rt::Ref<UIView> keep(view);
  rt::Ref<UIView> self(this);
  auto oldSuper = view->superview();
  if (oldSuper.get() == this) {
    // A move within this view's list: no hooks.
    subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), keep);
    return;
  }
  // Both windows are read before the move; afterwards the view would already report the new one.
  rt::Ref<UIWindow> oldWindow = view->window();
  rt::Ref<UIWindow> newWindow = window();
  bool windowChanges = oldWindow != newWindow;

  view->willMoveToSuperview(this);
  if (windowChanges) willMoveSubtreeToWindow(view, newWindow.get());
  if (oldSuper) oldSuper->detachFromSuperview(view);
  // Clamped again because the hooks above may have shortened the list.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  view->superview_ = this;
  if (windowChanges) didMoveSubtreeToWindow(view);
  view->didMoveToSuperview();
  didAddSubview(view);
  // Runs after superview_ is set, since the insets come from the new ancestors.
  view->updateSafeAreaInSubtree();
  // Marked again once attached: while the view was outside a window, marking it scheduled no pass.
  view->setNeedsLayout();
  setNeedsLayout();
}

// Runs on the old superview.
void UIView::detachFromSuperview(UIView* child) {
  auto it = std::find(subviews_.begin(), subviews_.end(), child);
  if (it == subviews_.end()) return;
  rt::Ref<UIView> keep(child);
  willRemoveSubview(child);
  // Searched again because the hook may have changed the list, which invalidates the iterator.
  it = std::find(subviews_.begin(), subviews_.end(), child);
  if (it != subviews_.end()) subviews_.erase(it);
  child->superview_.reset();
  setNeedsLayout();
}

void UIView::removeFromSuperview() {
  VOR_CHECK_MAIN_THREAD("view changes");
  auto sup = superview();
  if (!sup) return;
  // The superview's list may be the only owner, and the hooks after the detach still need this
  // view.
  rt::Ref<UIView> keep(this);
  rt::Ref<UIWindow> oldWindow = window();
  willMoveToSuperview(nullptr);
  if (oldWindow) willMoveSubtreeToWindow(this, nullptr);
  sup->detachFromSuperview(this);
  if (oldWindow) {
    // Focus is given up after the detach but before didMoveToWindow. The subtree is still whole,
    // so the descendant test finds a responder at any depth in it.
    auto fr = rt::cast<UIView>(UIResponder::currentFirstResponder());
    if (fr && fr->isDescendantOfView(this)) fr->resignFirstResponder();
    didMoveSubtreeToWindow(this);
  }
  didMoveToSuperview();
  updateSafeAreaInSubtree();
}

void UIView::bringSubviewToFront(UIView* view) {
  VOR_CHECK_MAIN_THREAD("view changes");
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  // Erasing could release the last reference, so one is held until the view is back in the list.
  // Reordering runs no hooks and marks no layout.
  rt::Ref<UIView> keep = *it;
  subviews_.erase(it);
  subviews_.push_back(keep);
}

void UIView::sendSubviewToBack(UIView* view) {
  VOR_CHECK_MAIN_THREAD("view changes");
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  rt::Ref<UIView> keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), keep);
}

void UIView::exchangeSubviewAtIndex(int64_t i, int64_t j) {
  VOR_CHECK_MAIN_THREAD("view changes");
  auto n = static_cast<int64_t>(subviews_.size());
  // An index outside the list leaves the order unchanged.
  if (i < 0 || j < 0 || i >= n || j >= n) return;
  std::swap(subviews_[static_cast<size_t>(i)], subviews_[static_cast<size_t>(j)]);
}

rt::Ref<UIView> UIView::viewWithTag(int64_t tag) {
  // Tags start at 0, so searching for 0 returns this view unless it was given another tag.
  if (tag_ == tag) return rt::Ref<UIView>(this);
  for (auto& s : subviews_) {
    if (auto found = s->viewWithTag(tag)) return found;
  }
  return nullptr;
}

// --- layout --------------------------------------------------------------------------------

void UIView::setNeedsLayout() {
  VOR_CHECK_MAIN_THREAD("view changes");
  needsLayout_ = true;
  scheduleLayoutPass();
}

void UIView::scheduleLayoutPass() {
  rt::Ref<UIView> root = rootView();
  // Outside a window nothing is posted and the view just stays marked. The flag on the root folds
  // many marks into one pass.
  if (!root->isWindow() || root->layoutPassScheduled_) return;
  root->layoutPassScheduled_ = true;
  // Held weakly so a pending pass does not keep the window alive.
  rt::WeakRef<UIView> weak(root);
  vor::RunLoop::main().post([weak] {
    if (auto r = weak.lock()) {
      // Cleared before the layout, so that a view marked during the pass can post a new one.
      r->layoutPassScheduled_ = false;
      r->layoutIfNeeded();
    }
  });
}

void UIView::layoutIfNeeded() {
  VOR_CHECK_MAIN_THREAD("view changes");
  rt::Ref<UIView> keep(this);
  if (needsLayout_) {
    // Cleared first, so a setNeedsLayout from within layoutSubviews is kept for the next pass
    // instead of being wiped.
    needsLayout_ = false;
    auto vc = rt::cast<UIViewController>(viewController_.lock());
    if (vc) vc->viewWillLayoutSubviews();
    layoutSubviews();
    if (vc) vc->viewDidLayoutSubviews();
  }
  auto subs = subviews_;
  // Visited even if this view was not marked, since a mark is set on one view and not on its
  // ancestors.
  for (auto& s : subs) s->layoutIfNeeded();
}

CGSize UIView::sizeThatFits(CGSize) const { return bounds_.size; }

void UIView::sizeToFit() {
  VOR_CHECK_MAIN_THREAD("view changes");
  CGSize s = sizeThatFits(bounds_.size);
  CGRect f = frame();
  f.size = s;
  setFrame(f);
}

// --- coordinates -----------------------------------------------------------------------------

CGPoint UIView::toSuperview(CGPoint p) const {
  // Distances are taken from the middle of the bounds, so the bounds origin acts as scrolling.
  // With bounds (0, 100, 200, 400) and center (100, 200), the point (10, 130) lies (-90, -170)
  // from the middle and maps to (10, 30).
  CGPoint boundsCenter{bounds_.origin.x + bounds_.size.width / 2, bounds_.origin.y + bounds_.size.height / 2};
  CGPoint d = sub(p, boundsCenter);
  if (!CGAffineTransformIsIdentity(transform_)) d = CGPointApplyAffineTransform(d, transform_);
  return add(d, center_);
}

// Undoes toSuperview in reverse order: subtract the center, apply the inverse transform, add the
// middle of the bounds.
CGPoint UIView::fromSuperview(CGPoint p) const {
  CGPoint boundsCenter{bounds_.origin.x + bounds_.size.width / 2, bounds_.origin.y + bounds_.size.height / 2};
  CGPoint d = sub(p, center_);
  if (!CGAffineTransformIsIdentity(transform_)) d = CGPointApplyAffineTransform(d, CGAffineTransformInvert(transform_));
  return add(d, boundsCenter);
}

namespace {

// Maps a point from `v`'s space up to its root's space; returns the root.
rt::Ref<UIView> upToRoot(const UIView* v, CGPoint& p, CGPoint (*step)(const UIView*, CGPoint)) {
  rt::Ref<UIView> cur(const_cast<UIView*>(v));
  // Stops at the root without applying the root's own geometry, so the result is in the root's
  // bounds space.
  while (auto up = cur->superview()) {
    p = step(cur.get(), p);
    cur = up;
  }
  return cur;
}

}  // namespace

CGPoint UIView::convertPointToView(CGPoint point, const UIView* view) const {
  auto step = [](const UIView* v, CGPoint p) { return v->toSuperview(p); };
  // The root serves as the meeting point: the point climbs to it here, and convertPointFromView
  // takes it down to the target.
  rt::Ref<UIView> rootA = upToRoot(this, point, step);
  if (!view) return point;
  return view->convertPointFromView(point, rootA.get());
}

CGPoint UIView::convertPointFromView(CGPoint point, const UIView* view) const {
  // Bring the point into the shared space of this view's root.
  std::vector<const UIView*> chain;
  rt::Ref<UIView> cur(const_cast<UIView*>(this));
  chain.push_back(this);
  while (auto up = cur->superview()) {
    chain.push_back(up.get());
    cur = up;
  }
  const UIView* rootB = chain.back();
  if (view) {
    auto step = [](const UIView* v, CGPoint p) { return v->toSuperview(p); };
    rt::Ref<UIView> rootA = upToRoot(view, point, step);
    // Separate trees share no ancestor, so the point leaves one root through its center and
    // transform and enters the other the same way.
    if (rootA.get() != rootB) point = rootB->fromSuperview(rootA->toSuperview(point));
  }
  // Starts just below the root, whose space the point is already in. For [view, parent, window] it
  // steps through parent and then view; a view that is itself the root takes no step.
  for (size_t i = chain.size() - 1; i-- > 0;) point = chain[i]->fromSuperview(point);
  return point;
}

CGRect UIView::convertRectToView(CGRect rect, const UIView* view) const {
  return CGRectMapCorners(rect, [&](CGPoint p) { return convertPointToView(p, view); });
}

CGRect UIView::convertRectFromView(CGRect rect, const UIView* view) const {
  return CGRectMapCorners(rect, [&](CGPoint p) { return convertPointFromView(p, view); });
}

// --- hit testing and responders -----------------------------------------------------------

rt::Ref<UIView> UIView::hitTest(CGPoint point, UIEvent* event) {
  if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01) return nullptr;
  // Tested before the subviews, so a part of a subview that sticks out of this view's bounds
  // cannot be hit.
  if (!pointInside(point, event)) return nullptr;
  auto subs = subviews_;
  // Later subviews are in front, so the list is walked backwards and the frontmost hit wins.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (auto hit = (*it)->hitTest((*it)->fromSuperview(point), event)) return hit;
  }
  return rt::Ref<UIView>(this);
}

// The point is in bounds space, so a scrolled view compares against its shifted origin.
bool UIView::pointInside(CGPoint point, UIEvent*) const { return CGRectContainsPoint(bounds_, point); }

rt::Ref<UIResponder> UIView::nextResponder() const {
  if (auto vc = viewController_.lock()) return vc;
  return superview();
}

void UIView::addGestureRecognizer(UIGestureRecognizer* recognizer) {
  VOR_CHECK_MAIN_THREAD("view changes");
  if (!recognizer) return;
  // Removing the recognizer from its old view may drop the last reference to it, so one is held
  // until it is in the new list.
  rt::Ref<UIGestureRecognizer> keep(recognizer);
  if (auto old = recognizer->view_.lock()) {
    if (old.get() == this) return;
    old->removeGestureRecognizer(recognizer);
  }
  gestureRecognizers_.push_back(keep);
  recognizer->view_ = this;
}

void UIView::removeGestureRecognizer(UIGestureRecognizer* recognizer) {
  VOR_CHECK_MAIN_THREAD("view changes");
  auto it = std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer);
  if (it == gestureRecognizers_.end()) return;
  rt::Ref<UIGestureRecognizer> keep = *it;
  gestureRecognizers_.erase(it);
  recognizer->view_.reset();
}

bool UIView::endEditing(bool force) {
  auto fr = rt::cast<UIView>(UIResponder::currentFirstResponder());
  // Nothing to resign inside this view counts as success; only an unforced refusal returns false.
  if (!fr || !fr->isDescendantOfView(this)) return true;
  if (fr->resignFirstResponder()) return true;
  if (!force) return false;
  clearFirstResponder();
  return true;
}
