/*
 * Keeps the stack of controllers and the view on show in step. Push, pop and setViewControllers
 * change stack_ at once, then give transition the old and new top and the controllers that join or
 * leave. Without a window transition swaps the views directly; with one it hands a begin and an
 * end step to runTransition. The closing parent calls come last on each route. While the view
 * isn't loaded only those calls run, and loadView later places whichever controller is then on
 * top.
 */
#include "platform/ui/UINavigationController.h"

#include <algorithm>
#include <memory>

#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(UINavigationController, UIViewController)

namespace {
UINavigationController::OrientationRules& orientationRules() {
  // One set of rules is shared by the whole process and built on first use, so it doesn't depend
  // on the order in which static objects are initialized.
  static UINavigationController::OrientationRules rules;
  return rules;
}
}  // namespace

UINavigationController::UINavigationController() = default;

UINavigationController::UINavigationController(UIViewController* root) {
  if (root) pushViewController(root, false);
}

UINavigationController::~UINavigationController() = default;

void UINavigationController::setOrientationRules(OrientationRules rules) { orientationRules() = std::move(rules); }

UIInterfaceOrientationMask UINavigationController::supportedInterfaceOrientations() const {
  auto& r = orientationRules();
  return r.supportedInterfaceOrientations ? r.supportedInterfaceOrientations(*this)
                                          : UIViewController::supportedInterfaceOrientations();
}

bool UINavigationController::shouldAutorotate() const {
  auto& r = orientationRules();
  return r.shouldAutorotate ? r.shouldAutorotate(*this) : UIViewController::shouldAutorotate();
}

rt::Ref<UIViewController> UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

rt::Ref<UIViewController> UINavigationController::visibleViewController() const {
  if (auto p = presentedViewController()) return p;
  return topViewController();
}

void UINavigationController::loadView() {
  // The base call has to come first, because the lines below use the view through viewIfLoaded()
  // without a null check.
  UIViewController::loadView();
  if (auto top = topViewController()) {
    rt::Ref<UIView> v = top->view();
    v->setFrame(viewIfLoaded()->bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    viewIfLoaded()->addSubview(v.get());
  }
}

void UINavigationController::pushViewController(UIViewController* vc, bool animated) {
  // Besides null and duplicates, this refuses the controller itself, which would otherwise become
  // its own child.
  if (!vc || vc == this || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  rt::Ref<UIViewController> from = topViewController();
  rt::Ref<UIViewController> to(vc);
  addChildViewController(vc);
  stack_.push_back(to);
  transition(from, to, animated, {to}, {});
}

rt::Ref<UIViewController> UINavigationController::popViewControllerAnimated(bool animated) {
  if (stack_.size() <= 1) return nullptr;
  // The target is the controller just below the top: with [A, B, C] it is B, so the returned list
  // is {C} and its front is the popped controller.
  auto popped = popToViewController(stack_[stack_.size() - 2].get(), animated);
  return popped.empty() ? nullptr : popped.front();
}

std::vector<rt::Ref<UIViewController>> UINavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front().get(), animated);
}

std::vector<rt::Ref<UIViewController>> UINavigationController::popToViewController(UIViewController* vc,
                                                                                      bool animated) {
  auto it = std::find(stack_.begin(), stack_.end(), vc);
  // Also returns empty when `vc` is already on top, as there is nothing above it to pop.
  if (it == stack_.end() || it + 1 == stack_.end()) return {};
  rt::Ref<UIViewController> from = topViewController();
  // Copied before the erase, so the controllers stay alive once the stack lets go of them. Popping
  // [A, B, C, D] to B gives {C, D}, lowest first.
  std::vector<rt::Ref<UIViewController>> popped(it + 1, stack_.end());
  stack_.erase(it + 1, stack_.end());
  // Sent at once, while the matching removeFromParentViewController waits for the end of the
  // transition.
  for (auto& p : popped) p->willMoveToParentViewController(nullptr);
  transition(from, topViewController(), animated, {}, popped);
  return popped;
}

void UINavigationController::setViewControllers(const std::vector<rt::Ref<UIViewController>>& controllers,
                                                 bool animated) {
  rt::Ref<UIViewController> from = topViewController();
  std::vector<rt::Ref<UIViewController>> arriving, leaving;
  for (auto& c : controllers) {
    // Going from [A, B] to [B, C], C arrives and A leaves; B is in both lists, so it gets no
    // parent calls.
    if (c && std::find(stack_.begin(), stack_.end(), c) == stack_.end()) arriving.push_back(c);
  }
  for (auto& c : stack_) {
    if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) leaving.push_back(c);
  }
  for (auto& c : leaving) c->willMoveToParentViewController(nullptr);
  for (auto& c : arriving) addChildViewController(c.get());
  stack_.clear();
  for (auto& c : controllers) {
    // Skips nulls and repeats, so a controller holds one place at most, that of its first mention.
    if (c && std::find(stack_.begin(), stack_.end(), c) == stack_.end()) stack_.push_back(c);
  }
  transition(from, topViewController(), animated, arriving, leaving);
}

void UINavigationController::transition(rt::Ref<UIViewController> from, rt::Ref<UIViewController> to, bool animated,
                                        std::vector<rt::Ref<UIViewController>> arriving,
                                        std::vector<rt::Ref<UIViewController>> leaving) {
  // The closures below capture this reference, which keeps the navigation controller alive until
  // the transition has finished with them.
  rt::Ref<UINavigationController> self(this);
  auto finishParents = [self, arriving, leaving] {
    for (auto& c : leaving) c->removeFromParentViewController();
    for (auto& c : arriving) {
      // The controller may have a different parent by the time a transition ends, and then it must
      // not be told that it has arrived here.
      if (c->parentViewController().get() == self.get()) c->didMoveToParentViewController(self.get());
    }
  };
  rt::Ref<UIView> container = viewIfLoaded();
  if (!container) return finishParents();

  auto place = [self](const rt::Ref<UIViewController>& c) {
    rt::Ref<UIView> box = self->viewIfLoaded();
    rt::Ref<UIView> v = c->view();
    v->setFrame(box->bounds());
    v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    box->addSubview(v.get());
  };
  auto unplace = [self](const rt::Ref<UIViewController>& c) {
    rt::Ref<UIView> v = c->viewIfLoaded();
    // Detaches the view only if it still sits in this container, so one that has since been placed
    // elsewhere stays there.
    if (v && v->superview() == self->viewIfLoaded()) v->removeFromSuperview();
  };

  rt::Ref<UIWindow> window = container->window();
  if (!window) {
    // The top can stay the same when setViewControllers changes just the controllers below it; the
    // views are then left alone, but the parent calls are still due.
    if (from != to) {
      if (from) unplace(from);
      if (to) place(to);
    }
    return finishParents();
  }

  // Written in the begin step and read in the end step. Sharing the one answer keeps each
  // beginAppearanceTransition paired with an endAppearanceTransition, even if the controller goes
  // on or off screen in between.
  auto onScreen = std::make_shared<bool>(false);
  auto begin = [self, from, to, animated, onScreen, place] {
    *onScreen = self->isOnScreen();
    if (from == to) return true;
    // Loading comes first, so the view exists before its controller is told that it is about to
    // appear.
    if (to) to->loadViewIfNeeded();
    if (*onScreen) {
      if (to) to->beginAppearanceTransition(true, animated);
      if (from) from->beginAppearanceTransition(false, animated);
    }
    // The new view goes in while the old one is still there; the old one is taken out in the end
    // step.
    if (to) place(to);
    return true;
  };
  auto end = [from, to, onScreen, unplace, finishParents] {
    if (from != to) {
      if (from) unplace(from);
      if (*onScreen) {
        if (from) from->endAppearanceTransition();
        if (to) to->endAppearanceTransition();
      }
    }
    finishParents();
  };
  runTransition(window.get(), animated, std::move(begin), std::move(end));
}
