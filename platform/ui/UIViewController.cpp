/*
 * Keeps a controller's view, its appearance state and its links to other controllers in step while
 * controllers come on and off screen. A presentation or dismissal is handed to the window's queue
 * as two closures: `begin` decides against the state of that moment, sets links and sends the will
 * callbacks; `end` sends the did callbacks and then the completion. What `begin` decided reaches
 * `end` through a heap object that both hold. Requests made to a contained controller are carried
 * out by its outermost ancestor. Overridable callbacks can run arbitrary code, so loops walk
 * copies of the child list and several methods hold a reference to their own object.
 */
#include "platform/ui/UIViewController.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(UIViewController, UIResponder)

// --- transition coordinator -------------------------------------------------------

void UIViewControllerTransitionCoordinator::animateAlongsideTransition(std::function<void()> alongside,
                                                                       std::function<void()> completion) {
  // Null functions are dropped here, so the run methods call their entries without checking.
  if (alongside) alongside_.push_back(std::move(alongside));
  if (completion) completions_.push_back(std::move(completion));
}

void UIViewControllerTransitionCoordinator::runAlongside() {
  // The list is moved out before it runs: a function that registers more work does not disturb the
  // loop, and a second call does not repeat the first one's work.
  auto fns = std::move(alongside_);
  for (auto& f : fns) f();
}

void UIViewControllerTransitionCoordinator::runCompletions() {
  auto fns = std::move(completions_);
  for (auto& f : fns) f();
}

// --- the view ----------------------------------------------------------------------

UIViewController::UIViewController() = default;
UIViewController::~UIViewController() = default;

rt::Ref<UIView> UIViewController::view() {
  if (!view_) {
    // Overrides of loadView and viewDidLoad may drop the last outside reference; this one keeps
    // the object alive until both return.
    rt::Ref<UIViewController> self(this);
    loadView();
    // An override of loadView may leave no view, and viewDidLoad must find one. Until setView
    // runs, view_ is null, so an override that calls view() first would start loading again.
    if (!view_) setView(rt::make<UIView>(UIScreen::mainScreen()->bounds()));
    viewDidLoad();
  }
  return view_;
}

void UIViewController::setTitle(std::string title) {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  title_ = std::move(title);
}
void UIViewController::setModalPresentationStyle(UIModalPresentationStyle s) {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  modalPresentationStyle_ = s;
}
void UIViewController::setOverrideUserInterfaceStyle(UIUserInterfaceStyle s) {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  overrideUserInterfaceStyle_ = s;
}
void UIViewController::setView(rt::Ref<UIView> view) {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  // The old view's back link goes before the new one is set. In this order, setting the same view
  // again still leaves it linked to this controller.
  if (view_) view_->viewController_.reset();
  view_ = std::move(view);
  if (view_) view_->viewController_ = this;
}

void UIViewController::loadView() { setView(rt::make<UIView>(UIScreen::mainScreen()->bounds())); }

bool UIViewController::viewIsInside(const UIViewController* container) const {
  // Reads view_ on both sides, so asking never loads a view; a controller without a loaded view
  // counts as outside.
  return view_ && container->view_ && view_->isDescendantOfView(container->view_.get());
}

void UIViewController::beginAppearanceTransition(bool appearing, bool animated) {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  // A begin in the direction already taken is ignored, but a reversal passes: from Disappearing,
  // begin(true) goes straight to Appearing, and the next end sends viewDidAppear without a
  // viewDidDisappear before it.
  if (appearing ? (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared)
                : (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared)) {
    return;
  }
  rt::Ref<UIViewController> self(this);
  // The state changes before the callback, so a nested begin from inside viewWillAppear is ignored
  // and isOnScreen already answers true there.
  appearance_ = appearing ? Appearance::Appearing : Appearance::Disappearing;
  // Kept for the did callback, since endAppearanceTransition takes no argument.
  appearanceAnimated_ = animated;
  if (appearing) {
    viewWillAppear(animated);
  } else {
    viewWillDisappear(animated);
  }
  auto kids = children_;
  for (auto& c : kids) {
    if (c->viewIsInside(this)) c->beginAppearanceTransition(appearing, animated);
  }
}

void UIViewController::endAppearanceTransition() {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  // An end without a begin does nothing. This matters for children: one whose view was put inside
  // the container after the container's begin is reached by the forwarded end while still
  // Disappeared.
  if (appearance_ != Appearance::Appearing && appearance_ != Appearance::Disappearing) return;
  rt::Ref<UIViewController> self(this);
  bool appearing = appearance_ == Appearance::Appearing;
  appearance_ = appearing ? Appearance::Appeared : Appearance::Disappeared;
  if (appearing) {
    viewDidAppear(appearanceAnimated_);
  } else {
    viewDidDisappear(appearanceAnimated_);
  }
  auto kids = children_;
  for (auto& c : kids) {
    if (c->viewIsInside(this)) c->endAppearanceTransition();
  }
}

void UIViewController::viewMovedWindow(bool inWindow) {
  // Only children follow their views: roots, presented controllers and navigation
  // transitions call the appearance methods themselves.
  auto parent = parent_.lock();
  if (!parent) return;
  // Will and did run together, without animation, and only under a parent that has fully appeared.
  // While the parent is still Appearing, its own begin and end bring along the children inside its
  // view.
  if (inWindow && appearance_ == Appearance::Disappeared && parent->appearance_ == Appearance::Appeared) {
    beginAppearanceTransition(true, false);
    endAppearanceTransition();
  } else if (!inWindow && appearance_ == Appearance::Appeared) {
    beginAppearanceTransition(false, false);
    endAppearanceTransition();
  }
}

// --- transitions ---------------------------------------------------------------------

void UIViewController::runTransition(UIWindow* window, bool animated, std::function<bool()> begin,
                                     std::function<void()> end) {
  // Without a window there is no queue and no wait: both parts run inside this call, and `end` is
  // skipped when `begin` returns false.
  if (!window) {
    if (begin()) end();
    return;
  }
  window->enqueueTransition([animated, begin = std::move(begin), end = std::move(end)](std::function<void()> done) {
    // Both paths must call `done`, as the window runs one transition at a time: at once when
    // `begin` declines, otherwise after `end`.
    if (!begin()) {
      done();
      return;
    }
    // Even a delay of 0 goes through the run loop, so the did callbacks never run inside the call
    // that ran `begin`.
    vor::RunLoop::main().after(vor::seconds(animated ? UIViewControllerTransitionDuration : 0), [end, done] {
      end();
      done();
    });
  });
}

namespace {
// Styles whose presented view replaces the presenter's on screen.
bool covers(UIModalPresentationStyle s) {
  // The default style, Automatic, is not in this list, nor is OverFullScreen: under those the
  // presenter stays visible and hears no disappearance callbacks.
  return s == UIModalPresentationFullScreen || s == UIModalPresentationCurrentContext;
}
}  // namespace

rt::Ref<UIViewController> UIViewController::outermost() const {
  rt::Ref<UIViewController> c(const_cast<UIViewController*>(this));
  while (auto up = c->parent_.lock()) c = up;
  return c;
}

void UIViewController::presentViewController(UIViewController* vc, bool animated, std::function<void()> completion,
                                             Refusal refused) {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  rt::Ref<UIViewController> host = outermost();
  // The host is fixed at the time of asking; whether it can present is still decided when the
  // transition begins.
  present([host] { return host; }, vc, animated, std::move(completion), std::move(refused));
}

void UIViewController::presentViewControllerFromTop(UIViewController* vc, bool animated,
                                                    std::function<void()> completion, Refusal refused) {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  rt::Ref<UIViewController> base = outermost();
  present(
      [base] {
        // Climbs when the transition begins. If A presents B and B presents C, the answer is C; if
        // an earlier transition in the queue dismissed C, it is B.
        rt::Ref<UIViewController> top = base;
        while (rt::Ref<UIViewController> above = top->presentedViewController()) top = above;
        return top;
      },
      vc, animated, std::move(completion), std::move(refused));
}

namespace {
void sayRefused(UIViewController* target, const std::string& why, const UIViewController::Refusal& refused) {
  // A null target is allowed: the message says "nothing" and the cast below gives null.
  std::fprintf(stderr, "vorland: %s was not presented: %s\n", target ? target->isa()->name().c_str() : "nothing",
               why.c_str());
  // Never on screen, so never the simulated user's to answer.
  if (auto* dialog = dynamic_cast<vor::SimulatedDialog*>(target)) vor::SimulatedUser::dialogGone(dialog);
  if (refused) refused(why);
}
}  // namespace

rt::Ref<UIWindow> UIViewController::transitionWindow() const {
  // The waiting window is the fallback so that a dismissal joins the same queue as the
  // presentation still to come, behind it. With neither, the result is null and runTransition acts
  // at once.
  if (view_) {
    if (rt::Ref<UIWindow> w = view_->window()) return w;
  }
  return presentationWaitsIn_.lock();
}

void UIViewController::present(std::function<rt::Ref<UIViewController>()> presenter, UIViewController* vc,
                               bool animated, std::function<void()> completion, Refusal refused) {
  rt::Ref<UIViewController> asker = outermost();
  rt::Ref<UIViewController> target(vc);
  // The asker only supplies the window whose queue is used; the presenter may turn out to be
  // another controller. Reading view_ means an asker whose view was never loaded is refused, not
  // loaded.
  rt::Ref<UIWindow> window = asker->view_ ? asker->view_->window() : nullptr;
  if (!window) {
    // In a later turn, as a refusal in the window's order would come: after the caller's
    // own bookkeeping of the presentation it asked.
    vor::RunLoop::main().post([target, refused = std::move(refused)] {
      sayRefused(target.get(), "the controller asked to present it is not on screen", refused);
    });
    return;
  }
  struct Chosen {
    rt::Ref<UIViewController> host;
    bool coversPresenter = false;
  };
  auto chosen = std::make_shared<Chosen>();
  // True only for the request that marks the target as waiting. If the same target is asked for
  // twice, the second request leaves the mark alone and does not clear it when its turn comes.
  bool waits = target && !target->presenting_.lock() && !target->presentationWaitsIn_.lock();
  if (waits) target->presentationWaitsIn_ = rt::WeakRef<UIWindow>(window.get());
  auto begin = [presenter = std::move(presenter), target, animated, chosen, waits, refused = std::move(refused)] {
    // Cleared before the checks, so a refused target does not go on counting as coming.
    if (waits) target->presentationWaitsIn_.reset();
    rt::Ref<UIViewController> host = presenter();
    std::string why;
    // The null test comes first because the later ones read the target. A presenter chosen from
    // the top can be the target itself: when A already presents B, presenting B from the top finds
    // B as host and ends in the second case.
    if (!target) {
      why = "nothing was given to present";
    } else if (!host || target == host) {
      why = "a controller cannot present itself";
    } else if (host->presented_) {
      why = host->isa()->name() + " presents " + host->presented_->isa()->name() + " already";
    } else if (target->presenting_.lock()) {
      why = "it is presented already";
    } else if (target->parent_.lock()) {
      why = "it is a child of another controller";
    } else if (!host->view_ || !host->view_->window()) {
      why = "its presenter " + host->isa()->name() + " is not on screen";
    }
    if (!why.empty()) {
      sayRefused(target.get(), why, refused);
      // Returning false makes runTransition skip `end`, which is why a refusal never calls the
      // completion.
      return false;
    }
    rt::Ref<UIWindow> win = host->view_->window();
    chosen->host = host;
    // The links are set before the view loads and before any callback, so viewDidLoad and
    // viewWillAppear already see the presenter and isBeingPresented.
    host->presented_ = target;
    target->presenting_ = host;
    target->beingPresented_ = true;
    rt::Ref<UIView> v = target->view();
    v->setFrame(win->bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Recorded once, because the style can be changed before `end` runs and the presenter's begin
    // and end must match.
    chosen->coversPresenter = covers(target->modalPresentationStyle_);
    // The will callbacks come before the view is added, so viewWillAppear runs before this
    // transition puts the view in the window.
    target->beginAppearanceTransition(true, animated);
    if (chosen->coversPresenter) host->beginAppearanceTransition(false, animated);
    win->addSubview(v.get());
    return true;
  };
  auto end = [target, chosen, completion = std::move(completion)] {
    // Cleared first, so isBeingPresented is already false in viewDidAppear.
    target->beingPresented_ = false;
    target->endAppearanceTransition();
    if (chosen->coversPresenter) chosen->host->endAppearanceTransition();
    if (completion) completion();
  };
  asker->runTransition(window.get(), animated, std::move(begin), std::move(end));
}

void UIViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  rt::Ref<UIViewController> me = outermost();
  rt::Ref<UIWindow> window = me->transitionWindow();
  struct Plan {
    rt::Ref<UIViewController> presenter;
    std::vector<rt::Ref<UIViewController>> chain;  // the dismissed one first
    bool coversPresenter = false;
  };
  auto plan = std::make_shared<Plan>();
  // Shared because either part may have to run it: `begin` when there is nothing to dismiss, `end`
  // otherwise.
  auto shared = std::make_shared<std::function<void()>>(std::move(completion));
  auto begin = [me, animated, plan, shared] {
    rt::Ref<UIViewController> dismissed;
    // What this controller presents goes before the controller itself. If A presents B and B
    // presents C, asking A removes B and C, while asking B or C removes just C.
    if (me->presented_) {
      plan->presenter = me;
      dismissed = me->presented_;
    } else if (auto p = me->presenting_.lock()) {
      plan->presenter = p;
      dismissed = me;
    }
    if (!dismissed) {
      // Nothing to dismiss: report done, as asked, in a later turn.
      if (*shared) vor::RunLoop::main().post(*shared);
      return false;
    }
    if (dismissed->beingDismissed_) return false;
    for (rt::Ref<UIViewController> d = dismissed; d; d = d->presented_) plan->chain.push_back(d);
    // Walked backwards so that the topmost hears first: for the chain B, C, viewWillDisappear
    // reaches C and then B.
    for (auto it = plan->chain.rbegin(); it != plan->chain.rend(); ++it) {
      (*it)->beingDismissed_ = true;
      (*it)->beginAppearanceTransition(false, animated);
    }
    // Only the lowest dismissed controller's style counts, since its presenter is the one left on
    // screen.
    plan->coversPresenter = covers(dismissed->modalPresentationStyle_);
    if (plan->coversPresenter) plan->presenter->beginAppearanceTransition(true, animated);
    return true;
  };
  auto end = [plan, shared] {
    for (auto it = plan->chain.rbegin(); it != plan->chain.rend(); ++it) {
      auto& d = *it;
      if (d->view_) d->view_->removeFromSuperview();
      d->endAppearanceTransition();
      // Cleared after the did callback, so isBeingDismissed is still true in viewDidDisappear.
      d->beingDismissed_ = false;
      // This may drop the presenter's last reference to the dismissed controller; the plan's chain
      // keeps it alive for the next line.
      if (auto p = d->presenting_.lock()) p->presented_.reset();
      d->presenting_.reset();
    }
    if (plan->coversPresenter) plan->presenter->endAppearanceTransition();
    // Runs after the links are undone, so the completion can ask the same presenter to present
    // again.
    if (*shared) (*shared)();
  };
  me->runTransition(window.get(), animated, std::move(begin), std::move(end));
}

rt::Ref<UIViewController> UIViewController::presentedViewController() const { return outermost()->presented_; }

rt::Ref<UIViewController> UIViewController::presentingViewController() const {
  return outermost()->presenting_.lock();
}

bool UIViewController::isPresentedOrComing() const {
  rt::Ref<UIViewController> o = outermost();
  return o->presenting_.lock() || o->presentationWaitsIn_.lock();
}

// --- containment ------------------------------------------------------------------------

void UIViewController::addChildViewController(UIViewController* child) {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  if (!child || child == this) return;
  // Leaving the old parent may release the last reference to the child; this one carries it over
  // to the new list.
  rt::Ref<UIViewController> keep(child);
  if (auto old = child->parent_.lock()) {
    // Adding a child to the parent it already has changes nothing and sends no callbacks.
    if (old.get() == this) return;
    child->willMoveToParentViewController(nullptr);
    child->removeFromParentViewController();
  }
  child->willMoveToParentViewController(this);
  children_.push_back(keep);
  child->parent_ = this;
}

void UIViewController::removeFromParentViewController() {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  auto p = parent_.lock();
  if (!p) return;
  // The parent's list may hold the last reference, and erasing it would destroy this object before
  // the lines below run.
  rt::Ref<UIViewController> self(this);
  std::erase(p->children_, self);
  // Cleared before the callback, so parentViewController() is already null inside didMove.
  parent_.reset();
  didMoveToParentViewController(nullptr);
}

rt::Ref<UINavigationController> UIViewController::navigationController() const {
  // The walk starts at this controller, so a navigation controller returns itself.
  for (rt::Ref<UIViewController> c(const_cast<UIViewController*>(this)); c; c = c->parent_.lock()) {
    if (auto nav = rt::cast<UINavigationController>(c)) return nav;
  }
  return nullptr;
}

// --- preferences ---------------------------------------------------------------------------

UIInterfaceOrientationMask UIViewController::supportedInterfaceOrientations() const {
  return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad
             ? UIInterfaceOrientationMaskAll
             : UIInterfaceOrientationMaskAllButUpsideDown;
}

bool UIViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) const {
  // The mask has one bit per orientation value: value 3 tests 1 << 3, which is 8. Unknown is ruled
  // out before the shift.
  return o != UIInterfaceOrientationUnknown && (supportedInterfaceOrientations() & (1ull << o)) != 0;
}

void UIViewController::setNeedsStatusBarAppearanceUpdate() {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  ++statusBarUpdates_;
  UIApplication::sharedApplication()->refreshControllerPreferences(true, false);
}

void UIViewController::setNeedsUpdateOfHomeIndicatorAutoHidden() {
  VOR_CHECK_MAIN_THREAD("view controller changes");
  ++homeIndicatorUpdates_;
  UIApplication::sharedApplication()->refreshControllerPreferences(false, true);
}

rt::Ref<UIViewController> UIViewController::governingController(
    UIViewController* root, rt::Ref<UIViewController> (UIViewController::*childFor)() const) {
  rt::Ref<UIViewController> c(root);
  // A bound on the walk, in case controllers name each other.
  for (int step = 0; step < 64 && c; ++step) {
    auto p = c->presented_;
    // A presented controller takes over before any child is asked, but only in these two styles;
    // under a page sheet the presenter keeps answering. Once a dismissal begins, the presented one
    // is passed over, so the answers return to the presenter before the transition ends.
    if (p && !p->beingDismissed_ &&
        (p->modalPresentationStyle_ == UIModalPresentationFullScreen ||
         p->modalPresentationStyle_ == UIModalPresentationOverFullScreen)) {
      c = p;
      continue;
    }
    auto child = ((*c).*childFor)();
    if (!child || child == c) break;
    c = child;
  }
  return c;
}

void UIViewController::forEachInTree(UIViewController* root, const std::function<void(UIViewController*)>& fn) {
  if (!root) return;
  rt::Ref<UIViewController> keep(root);
  fn(root);
  // Children and the presented controller are read after `fn` has run, so changes it makes to them
  // are followed. The order is the controller, its children's subtrees, then what it presents.
  auto kids = root->children_;
  for (auto& c : kids) forEachInTree(c.get(), fn);
  if (auto p = root->presented_) forEachInTree(p.get(), fn);
}

// --- system callbacks ------------------------------------------------------------------------

void UIViewController::viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* coordinator) {
  auto kids = children_;
  // Forwarding lives in this default, so an override that does not call it cuts off its children
  // and the controller it presents.
  for (auto& c : kids) c->viewWillTransitionToSize(size, coordinator);
  if (auto p = presented_) p->viewWillTransitionToSize(size, coordinator);
}

void UIViewController::willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation o, double duration) {
  auto kids = children_;
  for (auto& c : kids) c->willAnimateRotationToInterfaceOrientation(o, duration);
  if (auto p = presented_) p->willAnimateRotationToInterfaceOrientation(o, duration);
}

rt::Ref<UIResponder> UIViewController::nextResponder() const {
  // Asking does not load the view; without a view there is no next responder.
  return view_ ? rt::Ref<UIResponder>(view_->superview()) : nullptr;
}
