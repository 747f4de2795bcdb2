// The app window's title bar, its menu and overlays.
#include "core/app/LMRAppWindow.h"
#include "core/app/QXDFNavMenuStore.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

// Keeps the state of the window's menu and works out the area its overlays use. Showing a menu
// stores its items and callbacks behind one shown flag; the simulated click and choice run a
// callback only while that flag is set, and dismissal clears them. Size and overlay calls use the
// content view, or without one the main screen or the key window.
RT_DEFINE(QXDFNavMenuItem, rt::Object)
RT_DEFINE(QXDFNavMenuStore, rt::Object)

CGRect LMRAppWindow::bounds() const {
  if (contentView_) return contentView_->bounds();
  return UIScreen::mainScreen()->bounds();
}

void LMRAppWindow::addSubview(UIView* view) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!view) return;
  if (contentView_) {
    contentView_->addSubview(view);
  } else if (rt::Ref<UIWindow> key = UIApplication::sharedApplication()->keyWindow()) {
    key->addSubview(view);
  }
}

CGRect LMRAppWindow::getBarRect() const {
  CGRect b = bounds();
  return CGRectMake(0, 0, b.size.width, barHeight_);
}

void LMRAppWindow::showMenu(QXDFNavMenuStore* store, std::function<void()> click, std::function<void(int64_t)> done,
                            std::function<void()> dismiss) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (menuShown_) dismissMenu();
  menuStore_ = store;
  menuClick_ = std::move(click);
  menuDone_ = std::move(done);
  menuDismiss_ = std::move(dismiss);
  menuShown_ = true;
}

void LMRAppWindow::dismissMenu() {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!menuShown_) return;
  // The flag falls before the callback runs, so a callback that dismisses again returns at once,
  // and one that opens a new menu does not have it wiped.
  menuShown_ = false;
  // The blocks may hold their plugin: let go of them before calling the last one.
  auto dismiss = std::move(menuDismiss_);
  menuClick_ = nullptr;
  menuDone_ = nullptr;
  menuDismiss_ = nullptr;
  if (dismiss) dismiss();
}

void LMRAppWindow::setShowMenuStore(QXDFNavMenuStore* store) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  menuStore_ = store;
}

bool LMRAppWindow::simulateMenuClick() {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!menuShown_) return false;
  auto click = menuClick_;
  if (click) click();
  return true;
}

bool LMRAppWindow::simulateMenuChoose(int64_t index) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  // With three items, 0 to 2 reach the callback while -1 and 3 return false. Nothing here
  // dismisses the menu afterwards.
  if (!menuShown_ || !menuStore_ || index < 0 || static_cast<size_t>(index) >= menuStore_->menuItemArray.size()) {
    return false;
  }
  auto done = menuDone_;
  if (done) done(index);
  return true;
}
