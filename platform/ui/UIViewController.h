// A view controller: owns one view (loaded on first use), hears appearance and system
// callbacks, presents other controllers modally and contains child controllers.
//
// Appearance: viewWillAppear/DidAppear/WillDisappear/DidDisappear run when the
// controller's view enters or leaves a window through the window's root, a
// presentation, a dismissal or a navigation transition, and are forwarded to child
// controllers whose views are inside this controller's view. Each controller hears
// will/did in pairs; a repeated will is ignored.
//
// Transitions (present, dismiss, push, pop) run one at a time per window, in the order
// asked: the "will" callbacks run when a transition begins (at once when the window
// has none running), the "did" callbacks and then the completion run on the main run
// loop `UIViewControllerTransitionDuration` seconds later when animated, or in a later
// turn when not. A present or dismiss works out what to do when it begins.
//
// Ownership: a controller keeps its view, its children and the controller it presents;
// parent and presenting links are weak. A view keeps only a weak link back.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/UIResponder.h"
#include "platform/ui/UITypes.h"
#include "platform/ui/UIView.h"

class UINavigationController;
class UIWindow;

inline constexpr double UIViewControllerTransitionDuration = 0.3;

enum UIModalPresentationStyle : int64_t {
  UIModalPresentationFullScreen = 0,
  UIModalPresentationPageSheet = 1,
  UIModalPresentationFormSheet = 2,
  UIModalPresentationCurrentContext = 3,
  UIModalPresentationCustom = 4,
  UIModalPresentationOverFullScreen = 5,
  UIModalPresentationOverCurrentContext = 6,
  UIModalPresentationPopover = 7,
  UIModalPresentationNone = -1,
  UIModalPresentationAutomatic = -2,
};

// Handed to viewWillTransitionToSize: work to run with the size change's animation and
// after it.
class UIViewControllerTransitionCoordinator {
 public:
  UIViewControllerTransitionCoordinator(double duration, bool animated) : duration_(duration), animated_(animated) {}
  double transitionDuration() const { return duration_; }
  bool isAnimated() const { return animated_; }
  // `alongside` runs inside the transition's animation block; `completion` after it.
  void animateAlongsideTransition(std::function<void()> alongside, std::function<void()> completion);

  // For the one who runs the transition.
  void runAlongside();
  void runCompletions();

 private:
  double duration_;
  bool animated_;
  std::vector<std::function<void()>> alongside_;
  std::vector<std::function<void()>> completions_;
};

class UIViewController : public UIResponder {
  RT_DECLARE(UIViewController)

 private:
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

 public:
  UIViewController();
  ~UIViewController() override;

  // --- the view -----------------------------------------------------------------
  // Loads the view on first use: loadView, then viewDidLoad.
  rt::Ref<UIView> view();
  rt::Ref<UIView> viewIfLoaded() const { return view_; }
  bool isViewLoaded() const { return static_cast<bool>(view_); }
  void loadViewIfNeeded() { (void)view(); }
  // Replaces the view without loading hooks (a null view unloads).
  void setView(rt::Ref<UIView> view);
  // Default: a plain view the size of the main screen. An override sets the view.
  virtual void loadView();
  virtual void viewDidLoad() {}

  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  // Around the view's layoutSubviews.
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  // For containers that move views themselves.
  void beginAppearanceTransition(bool isAppearing, bool animated);
  void endAppearanceTransition();
  // The view is in a window and has appeared (or is appearing).
  bool isAppearedForTesting() const { return appearance_ == Appearance::Appeared; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title);

  // --- presentation -----------------------------------------------------------------
  UIModalPresentationStyle modalPresentationStyle() const { return modalPresentationStyle_; }
  void setModalPresentationStyle(UIModalPresentationStyle s);
  // Why a presentation could not happen, for its caller.
  using Refusal = std::function<void(const std::string& why)>;
  // Presents from the outermost container of this controller. Refused, without calling
  // the completion, when that container already presents a controller, when its view
  // is not in a window, or when `vc` is null, presented or a child elsewhere. A refusal
  // is never silent: it is said on standard error and `refused`, when given, hears why
  // when the presentation would have begun (in the window's order; without a window,
  // in a later turn). A refused controller is never the simulated user's to answer.
  void presentViewController(UIViewController* vc, bool animated, std::function<void()> completion,
                             Refusal refused = nullptr);
  // Presents from the top of what this controller's container presents (or from the
  // container itself), chosen when the presentation begins, after the window's earlier
  // transitions: a controller that leaves meanwhile is never the presenter. Refused as
  // above, the top standing for the container.
  void presentViewControllerFromTop(UIViewController* vc, bool animated, std::function<void()> completion,
                                    Refusal refused = nullptr);
  // Dismisses what this controller (or its container) presents, with everything
  // presented above it; or, when nothing is presented, this controller itself if it
  // is presented. With nothing to dismiss the completion still runs, in a later turn.
  // Asked of a controller whose presentation still waits for the window's earlier
  // transitions, it waits behind that presentation and dismisses it: it never finds
  // nothing, and never runs before a presentation asked after it.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion);
  rt::Ref<UIViewController> presentedViewController() const;
  rt::Ref<UIViewController> presentingViewController() const;
  // Presented, or its presentation asked and still waiting for the window's earlier
  // transitions: a dismissal asked now takes it down either way, where a check of
  // `presentingViewController` alone would leave one still to come on screen for good.
  bool isPresentedOrComing() const;
  bool isBeingPresented() const { return beingPresented_; }
  bool isBeingDismissed() const { return beingDismissed_; }

  // --- containment ----------------------------------------------------------------------
  // Calls willMoveToParentViewController; the container calls didMove when the child's
  // view is in place.
  void addChildViewController(UIViewController* child);
  // Calls didMoveToParentViewController(nullptr); the container calls willMove first.
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(UIViewController* parent) { (void)parent; }
  virtual void didMoveToParentViewController(UIViewController* parent) { (void)parent; }
  const std::vector<rt::Ref<UIViewController>>& childViewControllers() const { return children_; }
  rt::Ref<UIViewController> parentViewController() const { return parent_.lock(); }
  // The nearest navigation controller among this controller and its ancestors.
  rt::Ref<UINavigationController> navigationController() const;

  // --- status bar, home indicator, orientation ------------------------------------------
  virtual UIStatusBarStyle preferredStatusBarStyle() const { return UIStatusBarStyleDefault; }
  virtual bool prefersStatusBarHidden() const { return false; }
  virtual UIStatusBarAnimation preferredStatusBarUpdateAnimation() const { return UIStatusBarAnimationFade; }
  virtual bool prefersHomeIndicatorAutoHidden() const { return false; }
  // A child whose answers count instead of this controller's (null: this one).
  virtual rt::Ref<UIViewController> childViewControllerForStatusBarStyle() const { return nullptr; }
  virtual rt::Ref<UIViewController> childViewControllerForStatusBarHidden() const { return nullptr; }
  virtual rt::Ref<UIViewController> childViewControllerForHomeIndicatorAutoHidden() const { return nullptr; }
  // Default: all but upside down on a phone, all on a pad.
  virtual UIInterfaceOrientationMask supportedInterfaceOrientations() const;
  virtual bool shouldAutorotate() const { return true; }
  // Legacy question; default: the orientation is in supportedInterfaceOrientations.
  virtual bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) const;
  virtual UIInterfaceOrientation preferredInterfaceOrientationForPresentation() const {
    return UIInterfaceOrientationPortrait;
  }
  // Asks the platform to re-read the preferences: the application takes the status bar
  // and home indicator answers of the controller that governs the key window.
  void setNeedsStatusBarAppearanceUpdate();
  void setNeedsUpdateOfHomeIndicatorAutoHidden();
  uint64_t statusBarAppearanceUpdateCountForTesting() const { return statusBarUpdates_; }
  uint64_t homeIndicatorUpdateCountForTesting() const { return homeIndicatorUpdates_; }

  UIUserInterfaceStyle overrideUserInterfaceStyle() const { return overrideUserInterfaceStyle_; }
  void setOverrideUserInterfaceStyle(UIUserInterfaceStyle s);

  // --- system callbacks -------------------------------------------------------------------
  virtual void didReceiveMemoryWarning() {}
  // The window is about to change size (a rotation). The default forwards to the
  // children and the presented controller.
  virtual void viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* coordinator);
  // Legacy rotation callback, inside the rotation's animation. The default forwards to
  // the children and the presented controller.
  virtual void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation o, double duration);

  // The view's superview.
  rt::Ref<UIResponder> nextResponder() const override;

  // The controller whose answer counts for `root`: the top of its presentation chain,
  // then, as long as one names it, the child that `childFor` gives.
  static rt::Ref<UIViewController> governingController(UIViewController* root,
                                                       rt::Ref<UIViewController> (UIViewController::*childFor)() const);
  // Every controller reachable from `root` through children and presentations.
  static void forEachInTree(UIViewController* root, const std::function<void(UIViewController*)>& fn);

 protected:
  // Appeared or appearing.
  bool isOnScreen() const { return appearance_ == Appearance::Appeared || appearance_ == Appearance::Appearing; }
  // For containers: runs `begin` now (or after the window's running transitions) and
  // `end` after the transition time; outside a window both run at once.
  void runTransition(UIWindow* window, bool animated, std::function<bool()> begin, std::function<void()> end);

 private:
  friend class UIWindow;
  friend class UIView;

  // Presents `vc` from the controller `presenter` gives when the presentation begins.
  void present(std::function<rt::Ref<UIViewController>()> presenter, UIViewController* vc, bool animated,
               std::function<void()> completion, Refusal refused);
  // The window this controller's view is in, else the one its presentation waits in.
  rt::Ref<UIWindow> transitionWindow() const;
  // A child's view entered or left a window while its parent is on screen.
  void viewMovedWindow(bool inWindow);
  rt::Ref<UIViewController> outermost() const;
  bool viewIsInside(const UIViewController* container) const;

  rt::Ref<UIView> view_;
  std::string title_;
  Appearance appearance_ = Appearance::Disappeared;
  bool appearanceAnimated_ = false;

  UIModalPresentationStyle modalPresentationStyle_ = UIModalPresentationAutomatic;
  rt::Ref<UIViewController> presented_;
  rt::WeakRef<UIViewController> presenting_;
  bool beingPresented_ = false;
  bool beingDismissed_ = false;
  // Set while a presentation of this controller waits in a window's transitions.
  rt::WeakRef<UIWindow> presentationWaitsIn_;

  std::vector<rt::Ref<UIViewController>> children_;
  rt::WeakRef<UIViewController> parent_;

  uint64_t statusBarUpdates_ = 0;
  uint64_t homeIndicatorUpdates_ = 0;
  UIUserInterfaceStyle overrideUserInterfaceStyle_ = UIUserInterfaceStyleUnspecified;
};
