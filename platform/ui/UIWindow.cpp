/*
 * Swaps root view controllers, hands key status to the application and runs queued transitions one
 * after another. Each window registers with UIApplication as it is built, and isKeyWindow asks
 * that same object. enqueueTransition appends a step and pumps; the step's completion callback
 * clears transitionRunning_ and the pump goes on with the next.
 */
#include "platform/ui/UIWindow.h"

#include <memory>

#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIViewController.h"

RT_DEFINE(UIWindow, UIView)

UIWindow::UIWindow() : UIWindow(UIScreen::mainScreen()->bounds()) {}

UIWindow::UIWindow(CGRect frame) : UIView(frame) {
  UIApplication::sharedApplication()->registerWindow(this);
  // Called from this constructor because, while UIView's own constructor runs, virtual calls
  // cannot reach this class's computeSafeAreaInsets.
  updateSafeAreaInSubtree();
}

UIWindow::~UIWindow() = default;

rt::Ref<UIViewController> UIWindow::rootViewController() const { return root_; }

void UIWindow::setRootViewController(UIViewController* vc) {
  VOR_CHECK_MAIN_THREAD("window changes");
  if (vc == root_.get()) return;
  // Appearance callbacks may release outside references, so the window and both controllers are
  // held until the swap ends.
  rt::Ref<UIWindow> self(this);
  rt::Ref<UIViewController> old = root_;
  rt::Ref<UIViewController> next(vc);
  // A view that was never loaded, or has moved to another parent, is left alone and its controller
  // gets no disappearance calls.
  if (old && old->isViewLoaded() && old->viewIfLoaded()->superview().get() == this) {
    old->beginAppearanceTransition(false, false);
    old->viewIfLoaded()->removeFromSuperview();
    old->endAppearanceTransition();
  }
  root_ = next;
  if (!next) return;
  rt::Ref<UIView> v = next->view();
  v->setFrame(bounds());
  v->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  next->beginAppearanceTransition(true, false);
  // Index 0 puts the root's view beneath subviews the window already has.
  insertSubviewAtIndex(v.get(), 0);
  next->endAppearanceTransition();
}

void UIWindow::makeKeyAndVisible() {
  VOR_CHECK_MAIN_THREAD("window changes");
  setHidden(false);
  makeKeyWindow();
}

void UIWindow::makeKeyWindow() {
  VOR_CHECK_MAIN_THREAD("window changes");
  UIApplication::sharedApplication()->setKeyWindow(this);
}
void UIWindow::setWindowLevel(double level) {
  VOR_CHECK_MAIN_THREAD("window changes");
  windowLevel_ = level;
}

bool UIWindow::isKeyWindow() const { return UIApplication::sharedApplication()->keyWindow().get() == this; }

void UIWindow::enqueueTransition(std::function<void(std::function<void()>)> step) {
  VOR_CHECK_MAIN_THREAD("window changes");
  transitions_.push_back(std::move(step));
  pumpTransitions();
}

void UIWindow::pumpTransitions() {
  while (!transitionRunning_ && !transitions_.empty()) {
    auto step = std::move(transitions_.front());
    transitions_.pop_front();
    // Set before the step runs, so a step that enqueues another only adds to the queue.
    transitionRunning_ = true;
    // A step that finishes at once lets this loop go on; one that finishes later pumps
    // again from its `done`.
    struct Progress {
      bool inStep = true;
      bool finishedInStep = false;
    };
    auto progress = std::make_shared<Progress>();
    rt::WeakRef<UIWindow> weak(this);
    // The weak reference makes a completion that outlives the window do nothing.
    step([weak, progress] {
      if (progress->inStep) {
        progress->finishedInStep = true;
        return;
      }
      if (auto w = weak.lock()) {
        w->transitionRunning_ = false;
        w->pumpTransitions();
      }
    });
    progress->inStep = false;
    if (progress->finishedInStep) transitionRunning_ = false;
  }
}

UIEdgeInsets UIWindow::computeSafeAreaInsets() const {
  auto app = UIApplication::sharedApplication();
  bool landscape = UIInterfaceOrientationIsLandscape(app->statusBarOrientation());
  // Hiding the status bar changes nothing here: portrait keeps 47 at the top, while below 20
  // becomes 0.
  if (UIDevice::currentDevice()->hasHomeIndicator()) {
    return landscape ? UIEdgeInsetsMake(0, 47, 21, 47) : UIEdgeInsetsMake(47, 0, 34, 0);
  }
  if (landscape || app->isStatusBarHidden()) return UIEdgeInsetsZero;
  return UIEdgeInsetsMake(20, 0, 0, 0);
}
