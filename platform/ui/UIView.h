// A view: a rectangle in its superview's coordinate space that owns its subviews.
//
// Geometry is kept the platform's way: `bounds` (the view's own coordinate space; a
// non-zero origin scrolls the content), `center` (in the superview's space) and
// `transform` (applied about the center). `frame` is derived from those three; setting
// it sets `center` and the bounds size. With a non-identity transform the frame is the
// bounding box of the transformed bounds, and setting it is best avoided (as on the
// platform).
//
// Ownership: a view keeps its subviews strongly; `superview` is weak. The layer-like
// properties live in the view's `CALayer`, which the view owns and which lives exactly
// as long as the view.
//
// Threads: main thread only. Nothing blocks.
//
// Hooks: subclasses override the virtual setters (calling the base), `layoutSubviews`,
// `sizeThatFits`, `hitTest`/`pointInside`, the move hooks and `safeAreaInsetsDidChange`.
// The base class calls the virtual setters when it moves views itself (autoresizing),
// so an override sees every change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/UIColor.h"
#include "platform/ui/UIGeometry.h"
#include "platform/ui/UIResponder.h"
#include "platform/ui/UITypes.h"

class UIView;
class UIWindow;
class UIGestureRecognizer;

using UIViewAutoresizing = uint64_t;
inline constexpr UIViewAutoresizing UIViewAutoresizingNone = 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleLeftMargin = 1 << 0;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleWidth = 1 << 1;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleRightMargin = 1 << 2;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleTopMargin = 1 << 3;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleHeight = 1 << 4;
inline constexpr UIViewAutoresizing UIViewAutoresizingFlexibleBottomMargin = 1 << 5;

using UIViewAnimationOptions = uint64_t;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionLayoutSubviews = 1 << 0;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionAllowUserInteraction = 1 << 1;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionBeginFromCurrentState = 1 << 2;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionRepeat = 1 << 3;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionAutoreverse = 1 << 4;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseInOut = 0 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseIn = 1 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveEaseOut = 2 << 16;
inline constexpr UIViewAnimationOptions UIViewAnimationOptionCurveLinear = 3 << 16;

enum UIViewContentMode : int64_t {
  UIViewContentModeScaleToFill = 0,
  UIViewContentModeScaleAspectFit = 1,
  UIViewContentModeScaleAspectFill = 2,
  UIViewContentModeRedraw = 3,
  UIViewContentModeCenter = 4,
  UIViewContentModeTop = 5,
  UIViewContentModeBottom = 6,
  UIViewContentModeLeft = 7,
  UIViewContentModeRight = 8,
  UIViewContentModeTopLeft = 9,
  UIViewContentModeTopRight = 10,
  UIViewContentModeBottomLeft = 11,
  UIViewContentModeBottomRight = 12,
};

// The drawing properties the platform keeps on a view's layer. `masksToBounds` is the
// same flag as the view's `clipsToBounds`.
class CALayer {
 public:
  CALayer(const CALayer&) = delete;
  CALayer& operator=(const CALayer&) = delete;

  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w);
  const rt::Ref<UIColor>& borderColor() const { return borderColor_; }
  void setBorderColor(rt::Ref<UIColor> c);
  bool masksToBounds() const;
  void setMasksToBounds(bool m);
  // A shadow of the layer's drawing (its alpha), blurred by `shadowRadius`, moved by
  // `shadowOffset` and drawn under it; none while the opacity is 0. Colour default black.
  const rt::Ref<UIColor>& shadowColor() const { return shadowColor_; }
  void setShadowColor(rt::Ref<UIColor> c);
  double shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(double o);
  CGSize shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(CGSize o);
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double r);

  // Ends the view animations that touched this layer's view: their completions run
  // with finished = false in a later run-loop turn.
  void removeAllAnimations();

  // The view that owns this layer.
  UIView* delegate() const { return view_; }

 private:
  friend class UIView;
  explicit CALayer(UIView* view) : view_(view) {}

  UIView* view_;
  double cornerRadius_ = 0;
  double borderWidth_ = 0;
  rt::Ref<UIColor> borderColor_;
  rt::Ref<UIColor> shadowColor_;
  double shadowOpacity_ = 0;
  CGSize shadowOffset_{0, -3};
  double shadowRadius_ = 3;
};

class UIView : public UIResponder {
  RT_DECLARE(UIView)

  UIView();
  // initWithFrame:
  explicit UIView(CGRect frame);
  ~UIView() override;

  // --- geometry ---------------------------------------------------------------
  virtual CGRect frame() const;
  virtual void setFrame(CGRect frame);
  CGRect bounds() const { return bounds_; }
  virtual void setBounds(CGRect bounds);
  CGPoint center() const { return center_; }
  virtual void setCenter(CGPoint center);
  CGAffineTransform transform() const { return transform_; }
  virtual void setTransform(CGAffineTransform transform);

  // --- appearance -------------------------------------------------------------
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  virtual void setAlpha(double alpha);  // clamped to 0–1
  const rt::Ref<UIColor>& backgroundColor() const { return backgroundColor_; }
  virtual void setBackgroundColor(rt::Ref<UIColor> color);
  bool clipsToBounds() const { return clipsToBounds_; }
  virtual void setClipsToBounds(bool clips);
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  virtual void setUserInteractionEnabled(bool enabled);
  int64_t tag() const { return tag_; }
  void setTag(int64_t tag);
  UIViewContentMode contentMode() const { return contentMode_; }
  virtual void setContentMode(UIViewContentMode mode);
  // The view's own tint, or the nearest ancestor's, or the system blue.
  rt::Ref<UIColor> tintColor() const;
  virtual void setTintColor(rt::Ref<UIColor> color);
  UIUserInterfaceStyle overrideUserInterfaceStyle() const { return overrideUserInterfaceStyle_; }
  virtual void setOverrideUserInterfaceStyle(UIUserInterfaceStyle style);
  CALayer& layer() { return layer_; }
  const CALayer& layer() const { return layer_; }

  // setNeedsDisplay: the view's drawn content is stale. Counted for tests; the
  // renderer draws the current state whenever it runs.
  virtual void setNeedsDisplay();
  uint64_t needsDisplayCountForTesting() const { return needsDisplayCount_; }
  // Custom drawing. The renderer calls it with the current graphics context set up for
  // this view (its bounds, after background and before subviews).
  virtual void drawRect(CGRect rect);

  // --- safe area ----------------------------------------------------------------
  // The part of the view that the window's insets (status bar, home indicator) cover.
  // Derived from the nearest ancestor that has insets (the window, or a view whose
  // insets a test set); `setSafeAreaInsets` fixes a view's own insets (tests, and the
  // window's device insets). The hook runs whenever the value changes.
  UIEdgeInsets safeAreaInsets() const { return safeAreaInsets_; }
  void setSafeAreaInsets(UIEdgeInsets insets);
  void clearSafeAreaInsetsOverride();
  virtual void safeAreaInsetsDidChange() {}

  // --- tree ---------------------------------------------------------------------
  rt::Ref<UIView> superview() const { return superview_.lock(); }
  const std::vector<rt::Ref<UIView>>& subviews() const { return subviews_; }
  // The window the view is in (itself for a window), or null.
  rt::Ref<UIWindow> window() const;

  // Adding a view that has another superview removes it from there first; adding a
  // view to itself or to one of its descendants is refused.
  void addSubview(UIView* view);
  // The index is clamped to the number of subviews.
  void insertSubviewAtIndex(UIView* view, int64_t index);
  // A sibling that is not a subview puts the view on top (above) or at the bottom.
  void insertSubviewAboveSubview(UIView* view, UIView* sibling);
  void insertSubviewBelowSubview(UIView* view, UIView* sibling);
  void bringSubviewToFront(UIView* view);
  void sendSubviewToBack(UIView* view);
  void exchangeSubviewAtIndex(int64_t index1, int64_t index2);
  void removeFromSuperview();
  bool isDescendantOfView(const UIView* view) const;
  // Depth first, the view itself included.
  rt::Ref<UIView> viewWithTag(int64_t tag);

  // The hooks run in the platform's order: willMoveToSuperview and willMoveToWindow
  // before the change, didMoveToWindow and didMoveToSuperview after it (window hooks
  // run for the whole moved subtree, only when the window changes).
  virtual void willMoveToSuperview(UIView* newSuperview) { (void)newSuperview; }
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(UIWindow* newWindow) { (void)newWindow; }
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(UIView* subview) { (void)subview; }
  virtual void willRemoveSubview(UIView* subview) { (void)subview; }

  // --- layout ---------------------------------------------------------------------
  // Default: nothing (autoresizing already happened when the size changed).
  virtual void layoutSubviews() {}
  // Marks the view; a view in a window is laid out in a later run-loop turn, or at the
  // next layoutIfNeeded.
  void setNeedsLayout();
  // Lays out this view (when marked) and then its subtree, top down.
  void layoutIfNeeded();
  bool needsLayout() const { return needsLayout_; }
  UIViewAutoresizing autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(UIViewAutoresizing mask);
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool on);
  // Default: the current bounds size.
  virtual CGSize sizeThatFits(CGSize size) const;
  // Resizes to sizeThatFits(current size), keeping the frame's origin.
  virtual void sizeToFit();

  // --- coordinates and hit testing --------------------------------------------------
  // Between this view's bounds space and `view`'s; a null view means the window's space
  // (the root's space when the view is not in a window). Views in different trees
  // convert through their roots' frames, as windows convert through the screen.
  CGPoint convertPointToView(CGPoint point, const UIView* view) const;
  CGPoint convertPointFromView(CGPoint point, const UIView* view) const;
  CGRect convertRectToView(CGRect rect, const UIView* view) const;
  CGRect convertRectFromView(CGRect rect, const UIView* view) const;

  // The deepest visible, interactive descendant (front to back) that contains the
  // point, in this view's space. Hidden views, views with user interaction off and
  // views with alpha below 0.01 are skipped together with their subtrees.
  virtual rt::Ref<UIView> hitTest(CGPoint point, UIEvent* event);
  virtual bool pointInside(CGPoint point, UIEvent* event) const;

  // --- gesture recognizers -------------------------------------------------------------
  // The view keeps its recognizers; each knows its view weakly. Adding one that belongs
  // to another view moves it here.
  const std::vector<rt::Ref<UIGestureRecognizer>>& gestureRecognizers() const { return gestureRecognizers_; }
  void addGestureRecognizer(UIGestureRecognizer* recognizer);
  void removeGestureRecognizer(UIGestureRecognizer* recognizer);
  // Asked before one of this view's recognizers leaves the possible state.
  virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer* recognizer) {
    (void)recognizer;
    return true;
  }

  // --- responders -------------------------------------------------------------------
  // The view's controller when it is a controller's root view, else its superview.
  rt::Ref<UIResponder> nextResponder() const override;
  // Resigns the first responder when it is this view or one of its descendants;
  // `force` resigns even a responder that refuses.
  bool endEditing(bool force);

  // --- animations ---------------------------------------------------------------------
  // animateWithDuration:delay:options:animations:completion:. The changes are applied
  // to the model at once; the completion runs `delay + duration` seconds later on the
  // main run loop's clock with finished = true, or in a later turn with finished =
  // false when an animated view's layer removes its animations first. Blocks nest.
  static void animateWithDuration(double duration, double delay, UIViewAnimationOptions options,
                                  const std::function<void()>& animations,
                                  std::function<void(bool finished)> completion);
  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool finished)> completion = nullptr);
  // Runs `changes` with no animation block open (nothing is recorded).
  static void performWithoutAnimation(const std::function<void()>& changes);

 protected:
  // What safeAreaInsets becomes when no override is set; a window answers its
  // device insets.
  virtual UIEdgeInsets computeSafeAreaInsets() const;
  // Records the view in the open animation block, if any.
  void noteAnimatableChange();

 private:
  friend class CALayer;
  friend class UIWindow;
  friend class UIViewController;

  virtual bool isWindow() const { return false; }
  static void willMoveSubtreeToWindow(UIView* v, UIWindow* w);
  static void didMoveSubtreeToWindow(UIView* v);
  void applyGeometry(CGRect bounds, CGPoint center);
  void boundsSizeChanged(CGSize oldSize);
  void resizeWithOldSuperviewSize(CGSize oldSize);
  void insertSubviewAt(UIView* view, size_t index);
  void detachFromSuperview(UIView* child);
  void updateSafeAreaInSubtree();
  rt::Ref<UIView> rootView() const;
  void scheduleLayoutPass();
  // Point mapping one step up to the superview's space and back.
  CGPoint toSuperview(CGPoint p) const;
  CGPoint fromSuperview(CGPoint p) const;

  CGRect bounds_{};
  CGPoint center_{};
  CGAffineTransform transform_{};
  bool hidden_ = false;
  double alpha_ = 1;
  rt::Ref<UIColor> backgroundColor_;
  bool clipsToBounds_ = false;
  bool userInteractionEnabled_ = true;
  int64_t tag_ = 0;
  UIViewContentMode contentMode_ = UIViewContentModeScaleToFill;
  rt::Ref<UIColor> tintColor_;
  UIUserInterfaceStyle overrideUserInterfaceStyle_ = UIUserInterfaceStyleUnspecified;
  CALayer layer_{this};
  uint64_t needsDisplayCount_ = 0;

  UIEdgeInsets safeAreaInsets_{};
  std::optional<UIEdgeInsets> safeAreaOverride_;

  rt::WeakRef<UIView> superview_;
  std::vector<rt::Ref<UIView>> subviews_;
  rt::WeakRef<UIResponder> viewController_;
  std::vector<rt::Ref<UIGestureRecognizer>> gestureRecognizers_;

  bool needsLayout_ = true;
  bool layoutPassScheduled_ = false;
  UIViewAutoresizing autoresizingMask_ = UIViewAutoresizingNone;
  bool autoresizesSubviews_ = true;
};
