/*
 * Shows one web address under a bar with a close control. The web view is made with the
 * controller, before any view exists; loading an address builds the view first, and the view's
 * disappearance releases the web view for good. From then on `frame_` is null, which is why layout
 * and loading test it. Closing happens once, through the delegate if there is one and by
 * self-dismissal otherwise.
 */
#include "core/web/QXH5ScreenAdvertisingBrowser.h"

#include <cctype>

#include "core/base/KXObject.h"
#include "core/base/LMRLOG.h"
#include "core/web/LMRWebHostApp.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"

RT_DEFINE(QXH5ScreenAdvertisingBrowser, UIViewController)

namespace {

// The status bar's height while it shows (a phone without a notch, as the picker's bar).
constexpr double kStatusBarHeight = 20;

bool isWebAddress(const std::string& url) {
  std::string head = url.substr(0, 8);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (head.starts_with("http://") && url.size() > 7) || (head.starts_with("https://") && url.size() > 8);
}

}  // namespace

QXH5ScreenAdvertisingBrowser::QXH5ScreenAdvertisingBrowser() : QXH5ScreenAdvertisingBrowser(nullptr) {}

QXH5ScreenAdvertisingBrowser::QXH5ScreenAdvertisingBrowser(LMRWebHostApp* app) : app_(app) {
  // Its own id, never one of the application's: the core's own web views begin so.
  const std::string id = KXObject::genUUID("HideControl-advertising-");
  frame_ = rt::make<LMRCoreAppFrame>(id, std::string(), app, id);
  frame_->setForeignPage(true);
}

QXH5ScreenAdvertisingBrowser::~QXH5ScreenAdvertisingBrowser() = default;

void QXH5ScreenAdvertisingBrowser::loadView() {
  auto root = rt::make<UIView>(UIScreen::mainScreen()->bounds());
  root->setBackgroundColor(UIColor::whiteColor());
  bar_ = rt::make<UIView>();
  bar_->setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
  closeButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
  closeButton_->setTitle(std::string("\u00d7"), UIControlStateNormal);
  closeButton_->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
  closeButton_->titleLabel()->setFont(UIFont::systemFontOfSize(26));
  // The browser owns the button and the button keeps this block, so a strong reference here would
  // form a cycle and neither would be freed.
  rt::WeakRef<QXH5ScreenAdvertisingBrowser> weak(this);
  closeButton_->addTarget(
      this, [weak](UIControl*, UIEvent*) {
        if (rt::Ref<QXH5ScreenAdvertisingBrowser> self = weak.lock()) self->close();
      },
      UIControlEventTouchUpInside);
  // Later subviews lie on top, so the close control is added after the bar it sits on.
  if (frame_) root->addSubview(frame_.get());
  root->addSubview(bar_.get());
  root->addSubview(closeButton_.get());
  setView(root);
  // Needs the view set just above, since the layout returns early without one; it gives the
  // subviews their frames at once.
  viewWillLayoutSubviews();
}

void QXH5ScreenAdvertisingBrowser::viewWillLayoutSubviews() {
  rt::Ref<UIView> root = viewIfLoaded();
  if (!root || !bar_) return;
  const CGRect b = root->bounds();
  // With the status bar showing, top is 20: the bar is 64 high, the close control starts at y 20 +
  // (44 - 44) / 2 = 20, and the web view starts at 64. A view shorter than that gives the web view
  // height 0, never a negative one.
  const double top = UIApplication::sharedApplication()->isStatusBarHidden() ? 0 : kStatusBarHeight;
  bar_->setFrame({{0, 0}, {b.size.width, top + kBarHeight}});
  closeButton_->setFrame({{8, top + (kBarHeight - kCloseSide) / 2}, {kCloseSide, kCloseSide}});
  const double below = top + kBarHeight;
  if (frame_) frame_->setFrame({{0, below}, {b.size.width, b.size.height > below ? b.size.height - below : 0}});
}

void QXH5ScreenAdvertisingBrowser::loadURL(const std::string& url) {
  VOR_CHECK_MAIN_THREAD("advertising browser");
  if (!frame_) return;
  if (!isWebAddress(url)) {
    LMRLOG::NSLog("vorland: the advertising browser opens web addresses only, not \"" + url + "\"");
    return;
  }
  // Puts the web view in its hierarchy, with its frame set, before the page starts to load.
  loadViewIfNeeded();
  frame_->loadPage(url);
}

void QXH5ScreenAdvertisingBrowser::close() {
  VOR_CHECK_MAIN_THREAD("advertising browser");
  // The flag is never reset, so a second tap or call neither tells the delegate again nor
  // dismisses twice.
  if (closed_) return;
  closed_ = true;
  // The delegate may drop the last other reference to the browser during the call; this one keeps
  // it alive until the method returns.
  rt::Ref<QXH5ScreenAdvertisingBrowser> keep(this);
  rt::Ref<rt::Object> delegate = delegate_.lock();
  // Any runtime object can be set as delegate. One that does not implement the interface is
  // treated as none, and the browser dismisses itself.
  if (auto* d = dynamic_cast<QXH5ScreenAdvertisingBrowserDelegate*>(delegate.get())) {
    d->webviewWillClosed(this);
    return;
  }
  dismissViewControllerAnimated(false, nullptr);
}

void QXH5ScreenAdvertisingBrowser::viewDidDisappear(bool animated) {
  UIViewController::viewDidDisappear(animated);
  if (!frame_) return;
  // Loading stops while the frame is still held; releasing it comes last, and a later
  // disappearance returns above.
  frame_->webEngine()->stopLoading();
  frame_->removeFromSuperview();
  frame_ = nullptr;
}
