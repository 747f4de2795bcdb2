/*
 * Holds the state of the one application object: lifecycle state, windows, status bar, orientation
 * and a record of URL requests. UIApplicationMain drives a run: it installs the delegate,
 * launches, activates, blocks in the main run loop and tears down once terminate stops that loop.
 * Lifecycle changes pass through moveTo, which tells the delegate first and notification observers
 * second. Windows are listed weakly, and changes to the screen or status bar are pushed out to
 * them.
 */
#include "platform/ui/UIApplication.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "runtime/Ascii.h"

RT_DEFINE(UIApplication, UIResponder)

namespace {

std::map<std::string, bool> defaultSchemes() {
  // The value, not just the key, decides: a scheme can be listed as false, which
  // setCanOpenSchemeForTesting uses to turn one off.
  return {{"http", true}, {"https", true}, {"tel", true}, {"mailto", true}, {"sms", true}, {"app-settings", true}};
}

std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  // "TEL:1" gives "tel", while "abc" and ":x" give an empty scheme, which the default table does
  // not contain.
  if (colon == std::string::npos || colon == 0) return {};
  return vor::asciiLower(url.substr(0, colon));
}

}  // namespace

rt::Ref<UIApplication> UIApplication::sharedApplication() {
  // Built once, on first use, and held by the static reference, so callers share the same object
  // until the process exits.
  static const rt::Ref<UIApplication> app = [] {
    auto a = rt::make<UIApplication>();
    a->canOpenSchemes_ = defaultSchemes();
    return a;
  }();
  return app;
}

UIApplicationDelegate* UIApplication::appDelegate() const {
  // Null when no delegate is set, and also when the object does not implement
  // UIApplicationDelegate; callers must check.
  return dynamic_cast<UIApplicationDelegate*>(delegate_.get());
}

// --- state -----------------------------------------------------------------------

void UIApplication::moveTo(UIApplicationState next) {
  rt::Ref<UIApplication> self(this);
  UIApplicationState from = state_;
  // Stored before anyone is told, so the delegate and observers already read the new state.
  state_ = next;
  UIApplicationDelegate* d = appDelegate();
  const char* name = nullptr;
  // Only steps to or from Inactive have a callback. A direct jump from Active to Background would
  // match no branch and change the state silently, which is why transitionToState splits it.
  if (from == UIApplicationStateActive && next == UIApplicationStateInactive) {
    if (d) d->applicationWillResignActive(this);
    name = UIApplicationWillResignActiveNotification;
  } else if (from == UIApplicationStateInactive && next == UIApplicationStateBackground) {
    if (d) d->applicationDidEnterBackground(this);
    name = UIApplicationDidEnterBackgroundNotification;
  } else if (from == UIApplicationStateBackground && next == UIApplicationStateInactive) {
    if (d) d->applicationWillEnterForeground(this);
    name = UIApplicationWillEnterForegroundNotification;
  } else if (from == UIApplicationStateInactive && next == UIApplicationStateActive) {
    if (d) d->applicationDidBecomeActive(this);
    name = UIApplicationDidBecomeActiveNotification;
  }
  if (name) vor::NotificationCenter::defaultCenter().post(name, this);
}

void UIApplication::transitionToState(UIApplicationState target) {
  if (target == state_) return;
  if (state_ != UIApplicationStateInactive) moveTo(UIApplicationStateInactive);
  // Going from Active to Background takes two moves, each with its own callbacks. The state is
  // checked again because a callback of the first move may have changed it; the second move is
  // then skipped.
  if (target != UIApplicationStateInactive && state_ == UIApplicationStateInactive) moveTo(target);
}

void UIApplication::simulateMemoryWarning() {
  rt::Ref<UIApplication> self(this);
  if (auto* d = appDelegate()) d->applicationDidReceiveMemoryWarning(this);
  vor::NotificationCenter::defaultCenter().post(UIApplicationDidReceiveMemoryWarningNotification, this);
  // Controllers hear of it last, after the delegate and the observers, so windows opened by those
  // are included.
  for (auto& w : windows()) {
    if (auto root = w->rootViewController()) {
      UIViewController::forEachInTree(root.get(), [](UIViewController* vc) { vc->didReceiveMemoryWarning(); });
    }
  }
}

// Only ends the run loop. The delegate's applicationWillTerminate and the matching notification
// follow in UIApplicationMain, after run returns.
void UIApplication::terminate() { vor::RunLoop::main().stop(); }

// --- windows ---------------------------------------------------------------------

void UIApplication::registerWindow(UIWindow* w) {
  // Dead entries are pruned here, when a window is added, which keeps the list from growing;
  // windows() merely skips them.
  std::erase_if(windows_, [](const rt::WeakRef<UIWindow>& x) { return x.expired(); });
  windows_.emplace_back(w);
}

std::vector<rt::Ref<UIWindow>> UIApplication::windows() const {
  // The result holds strong references, so callers can loop over it while callbacks create or
  // release windows.
  std::vector<rt::Ref<UIWindow>> out;
  for (auto& w : windows_) {
    if (auto s = w.lock()) out.push_back(s);
  }
  return out;
}

rt::Ref<UIWindow> UIApplication::keyWindow() const { return keyWindow_; }

void UIApplication::setKeyWindow(UIWindow* w) {
  if (keyWindow_.get() == w) return;
  // Keeps the outgoing window alive for its resign call. keyWindow_ is switched first, so both
  // windows see the new key window in their callbacks.
  rt::Ref<UIWindow> old = keyWindow_;
  keyWindow_ = w;
  if (old) old->resignKeyWindow();
  if (w) w->becomeKeyWindow();
}

// --- status bar and orientation ------------------------------------------------------

void UIApplication::setStatusBarStyle(UIStatusBarStyle style, bool animated) {
  lastStatusBarAnimated_ = animated;
  statusBarStyle_ = style;
}

void UIApplication::setStatusBarHidden(bool hidden, UIStatusBarAnimation animation) {
  // The animation choice is recorded even when visibility does not change; insets are refreshed
  // only on a real change.
  lastStatusBarAnimated_ = animation != UIStatusBarAnimationNone;
  if (statusBarHidden_ == hidden) return;
  statusBarHidden_ = hidden;
  refreshWindowInsets();
}

void UIApplication::refreshWindowInsets() {
  for (auto& w : windows()) w->deviceInsetsMayHaveChanged();
}

void UIApplication::refreshControllerPreferences(bool statusBar, bool homeIndicator) {
  rt::Ref<UIViewController> root = keyWindow_ ? keyWindow_->rootViewController() : nullptr;
  if (!root) return;
  if (homeIndicator) {
    // The governing controller may be a descendant of the root, since containers can name a child
    // to decide. Each preference is looked up separately, so style and visibility can come from
    // different controllers.
    auto by = UIViewController::governingController(root.get(),
                                                    &UIViewController::childViewControllerForHomeIndicatorAutoHidden);
    homeIndicatorAutoHidden_ = by->prefersHomeIndicatorAutoHidden();
  }
  if (!statusBar) return;
  auto styleBy = UIViewController::governingController(root.get(), &UIViewController::childViewControllerForStatusBarStyle);
  statusBarStyle_ = styleBy->preferredStatusBarStyle();
  auto hiddenBy = UIViewController::governingController(root.get(), &UIViewController::childViewControllerForStatusBarHidden);
  lastStatusBarAnimated_ = hiddenBy->preferredStatusBarUpdateAnimation() != UIStatusBarAnimationNone;
  bool hidden = hiddenBy->prefersStatusBarHidden();
  if (hidden != statusBarHidden_) {
    statusBarHidden_ = hidden;
    refreshWindowInsets();
  }
}

void UIApplication::setStatusBarOrientation(UIInterfaceOrientation o, bool animated) {
  lastStatusBarAnimated_ = animated;
  // An unknown or unchanged orientation records the animation flag and sends no notifications.
  if (o == orientation_ || o == UIInterfaceOrientationUnknown) return;
  rt::Ref<UIApplication> self(this);
  auto& center = vor::NotificationCenter::defaultCenter();
  center.post(UIApplicationWillChangeStatusBarOrientationNotification, this,
              vor::Json{{UIApplicationStatusBarOrientationUserInfoKey, static_cast<int64_t>(o)}});

  UIInterfaceOrientation old = orientation_;
  auto screen = UIScreen::mainScreen();
  // Must be read before the screen is rotated; it later identifies the windows that filled the
  // screen.
  CGRect oldScreen = screen->bounds();
  orientation_ = o;
  screen->setInterfaceOrientation(o);
  CGRect newScreen = screen->bounds();

  double duration = animated ? UIViewControllerTransitionDuration : 0;
  auto coordinator = std::make_shared<UIViewControllerTransitionCoordinator>(duration, animated);
  auto all = windows();
  for (auto& w : all) {
    // Controllers hear of the new size before the animation starts, so that blocks they add to the
    // coordinator are there when runAlongside is called.
    if (auto root = w->rootViewController()) root->viewWillTransitionToSize(newScreen.size, coordinator.get());
  }
  // The animation block borrows locals by reference and so has to run before this function
  // returns. The completion may run later and therefore shares ownership of the coordinator.
  UIView::animateWithDuration(
      duration, 0, 0,
      [&] {
        for (auto& w : all) {
          // Windows that filled the screen keep filling it.
          if (w->frame() == oldScreen) w->setFrame(newScreen);
          w->deviceInsetsMayHaveChanged();
          if (auto root = w->rootViewController()) root->willAnimateRotationToInterfaceOrientation(o, duration);
        }
        coordinator->runAlongside();
      },
      [coordinator](bool) { coordinator->runCompletions(); });

  // This notification carries the previous orientation, whereas the one sent before the change
  // carries the new one.
  center.post(UIApplicationDidChangeStatusBarOrientationNotification, this,
              vor::Json{{UIApplicationStatusBarOrientationUserInfoKey, static_cast<int64_t>(old)}});
}

// --- URLs --------------------------------------------------------------------------

void UIApplication::openURL(const std::string& url, const vor::Json&, std::function<void(bool)> completion) {
  // Nothing is launched: the URL is recorded and the scheme table supplies the outcome. "mailto:x"
  // succeeds by default, an unlisted scheme fails.
  openedURLs_.push_back(url);
  auto it = canOpenSchemes_.find(schemeOf(url));
  bool ok = it != canOpenSchemes_.end() && it->second;
  // Posted rather than called, so the completion runs from the main loop after openURL has
  // returned.
  if (completion) vor::RunLoop::main().post([completion = std::move(completion), ok] { completion(ok); });
}

bool UIApplication::canOpenURL(const std::string& url) {
  // Queries are logged apart from opened URLs, whatever the answer is.
  canOpenQueries_.push_back(url);
  auto it = canOpenSchemes_.find(schemeOf(url));
  return it != canOpenSchemes_.end() && it->second;
}

void UIApplication::setCanOpenSchemeForTesting(const std::string& scheme, bool canOpen) {
  canOpenSchemes_[vor::asciiLower(scheme)] = canOpen;
}

void UIApplication::endRun() {
  // Kept to the end: what they hold dies when the state is already a fresh launch's.
  rt::Ref<rt::Object> delegate = std::move(delegate_);
  // Locals die in reverse order, so the key window's reference goes before the delegate's.
  rt::Ref<UIWindow> key = std::move(keyWindow_);
  windows_.clear();
  statusBarStyle_ = UIStatusBarStyleDefault;
  statusBarHidden_ = false;
  orientation_ = UIInterfaceOrientationPortrait;
  UIScreen::mainScreen()->setInterfaceOrientation(UIInterfaceOrientationPortrait);
  lastStatusBarAnimated_ = false;
  homeIndicatorAutoHidden_ = false;
}

void UIApplication::resetForTesting() {
  endRun();
  // endRun leaves state_, the URL records and the scheme table alone; they are restored here so
  // that a test starts as an active application.
  state_ = UIApplicationStateActive;
  openedURLs_.clear();
  canOpenQueries_.clear();
  canOpenSchemes_ = defaultSchemes();
  receivingRemoteControlEvents_ = false;
  remoteRegistrations_ = 0;
  badge_ = 0;
  badgeHistory_.clear();
}

// --- the program ---------------------------------------------------------------------

int UIApplicationMain(int, char**, const char*, const char* delegateClassName) {
  auto app = UIApplication::sharedApplication();
  // With no name, or a name that is not a registered class, the program still runs, just without a
  // new delegate.
  if (delegateClassName) {
    if (rt::ClassInfo* cls = rt::getClass(delegateClassName)) app->setDelegate(cls->allocInstance());
  }
  // Launching happens while inactive, so the move to Active below matches a branch in moveTo and
  // sends the did-become-active calls.
  app->state_ = UIApplicationStateInactive;
  if (auto* d = app->appDelegate()) d->applicationDidFinishLaunchingWithOptions(app.get(), nullptr);
  app->moveTo(UIApplicationStateActive);
  vor::RunLoop::main().run();
  if (auto* d = app->appDelegate()) d->applicationWillTerminate(app.get());
  vor::NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification, app.get());
  // Comes after the termination callbacks, which still need the delegate and windows that this
  // releases.
  app->endRun();
  return 0;
}
