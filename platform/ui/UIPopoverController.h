// The legacy popover of large screens: a content controller shown in a bubble whose
// arrow points at a rectangle of a view.
//
// `presentPopoverFromRect` presents a transparent host controller over the top of the
// source view's window (its root's presentation chain), with the content controller as
// its child: the content's `presentingViewController` is that presenter, and the
// content dismissing itself takes the whole popover away. The content's view gets the
// popover's frame in window coordinates: `popoverContentSize` (less where the screen is
// smaller) beside the anchor, on the first permitted side where it fits whole (below,
// above, right, left: the arrow then points up, down, left, right), else on the
// permitted side with the most room; always inside the window's bounds less a margin.
// Only a pad shows popovers; the presentation is refused elsewhere (the caller checks
// the idiom, as on the platform, where the call raises).
//
// A tap outside the popover (`simulateTapOutside`, also reached by the simulated
// user's backdrop tap on the content, see `simulateTapOutsideOf`) asks the delegate's
// `popoverControllerShouldDismissPopover`, dismisses the popover animated and, once it
// is gone, tells the delegate `popoverControllerDidDismissPopover`, once per showing.
// `dismissPopoverAnimated` never tells the delegate. While the popover shows, a change
// of the interface orientation asks the delegate where the anchor went
// (`popoverControllerWillRepositionPopoverToRect`) and lays the popover out again.
//
// Ownership: the caller keeps the popover; the popover keeps its content; the delegate
// is held weakly (through its owner) and so is the source view.
//
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIViewController.h"
#include "runtime/Result.h"

class UIPopoverController;

class UIPopoverControllerDelegate {
 public:
  virtual ~UIPopoverControllerDelegate() = default;
  virtual bool popoverControllerShouldDismissPopover(UIPopoverController* popover) {
    (void)popover;
    return true;
  }
  virtual void popoverControllerDidDismissPopover(UIPopoverController* popover) { (void)popover; }
  // `rect` (in `view`'s coordinates) and `view` may be changed to a new anchor.
  virtual void popoverControllerWillRepositionPopoverToRect(UIPopoverController* popover, CGRect* rect,
                                                            rt::Ref<UIView>* view) {
    (void)popover, (void)rect, (void)view;
  }
};

class UIPopoverController : public rt::Object {
  RT_DECLARE(UIPopoverController)

 public:
  // The platform's size of a popover whose content names none.
  static constexpr CGSize kDefaultContentSize{320, 600};
  // Distance kept from the window's edges, and the arrow's length.
  static constexpr double kScreenMargin = 10;
  static constexpr double kArrowLength = 13;

  UIPopoverController() = default;
  ~UIPopoverController() override;
  // "initWithContentViewController:".
  static rt::Ref<UIPopoverController> popoverWithContentViewController(UIViewController* content);

  rt::Ref<UIViewController> contentViewController() const { return content_; }
  void setDelegate(UIPopoverControllerDelegate* delegate, rt::Object* owner);
  UIPopoverControllerDelegate* delegate() const;
  CGSize popoverContentSize() const { return contentSize_; }
  void setPopoverContentSize(CGSize size) { contentSize_ = size; }

  // Refused (nothing shown, `false`) when it shows already, the idiom is not a pad, the
  // view is not in a window or the rectangle has a non-finite member.
  bool presentPopoverFromRect(CGRect rect, UIView* view, uint64_t permittedArrowDirections, bool animated);
  void dismissPopoverAnimated(bool animated);
  bool isPopoverVisible() const { return visible_; }

  // Where it points: the anchor as last given or repositioned, and the side chosen.
  rt::Ref<UIView> sourceView() const { return sourceView_.lock(); }
  CGRect sourceRect() const { return sourceRect_; }
  uint64_t permittedArrowDirections() const { return permitted_; }
  UIPopoverArrowDirection popoverArrowDirection() const { return arrow_; }
  // The content's frame in window coordinates while it shows.
  CGRect popoverFrame() const { return frame_; }

  vor::Result<void> simulateTapOutside();
  // The tap outside the popover that shows `content` (pickers answer their simulated
  // backdrop tap with it); an error when `content` is not in a popover.
  static vor::Result<void> simulateTapOutsideOf(UIViewController* content);

 private:
  void layout();
  void stopObserving();

  rt::Ref<UIViewController> content_;
  rt::Ref<UIViewController> host_;
  UIPopoverControllerDelegate* delegate_ = nullptr;
  rt::WeakRef<rt::Object> delegateOwner_;
  CGSize contentSize_ = kDefaultContentSize;
  rt::WeakRef<UIView> sourceView_;
  CGRect sourceRect_{};
  uint64_t permitted_ = UIPopoverArrowDirectionAny;
  UIPopoverArrowDirection arrow_ = UIPopoverArrowDirectionUp;
  CGRect frame_{};
  bool visible_ = false;
  bool observing_ = false;
};
