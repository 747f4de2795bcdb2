// The core's in-app browser for advertising addresses: a controller whose view is a bar
// with a close control over a web view of its own, which loads the address it is given.
// The web view is the core's and stays outside the window's registry: pages never find
// it among their web views, and the page it shows (an advertiser's, not the
// application's) reaches no feature.
//
// Closing: the close control (44 points square, 8 points in from the left of the bar,
// which lies below the status bar) or `close` tells the delegate `webviewWillClosed:`,
// and the delegate dismisses the browser (presented or inside a navigation controller);
// without a delegate the browser dismisses itself. Once its view has left the screen
// its page is let go, so a dismissed browser shows nothing, whoever still holds it.
//
// Ownership: the delegate is held weakly (a runtime object that also derives from
// QXH5ScreenAdvertisingBrowserDelegate); the browser owns its web view.
//
// Threads: main thread only.
#pragma once

#include <string>

#include "core/web/LMRCoreAppFrame.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIViewController.h"

class LMRWebHostApp;
class QXH5ScreenAdvertisingBrowser;

class QXH5ScreenAdvertisingBrowserDelegate {
 public:
  virtual ~QXH5ScreenAdvertisingBrowserDelegate() = default;
  // "webviewWillClosed:": the user closes the browser.
  virtual void webviewWillClosed(QXH5ScreenAdvertisingBrowser* browser) = 0;
};

class QXH5ScreenAdvertisingBrowser : public UIViewController {
  RT_DECLARE(QXH5ScreenAdvertisingBrowser)

 public:
  QXH5ScreenAdvertisingBrowser();
  // The web view takes the application's user agent and request rules.
  explicit QXH5ScreenAdvertisingBrowser(LMRWebHostApp* app);
  ~QXH5ScreenAdvertisingBrowser() override;

  static constexpr double kBarHeight = 44;
  static constexpr double kCloseSide = 44;

  void setDelegate(rt::Object* delegate) { delegate_ = delegate; }
  // "loadURL:": http and https only; any other address loads nothing (the log says so).
  void loadURL(const std::string& url);
  // The close road, as the close control's tap.
  void close();

  // Null once the page was let go.
  LMRCoreAppFrame* webview() const { return frame_.get(); }
  UIButton* closeButton() const { return closeButton_.get(); }

  void loadView() override;
  void viewWillLayoutSubviews() override;
  void viewDidDisappear(bool animated) override;

 private:
  rt::WeakRef<LMRWebHostApp> app_;
  rt::WeakRef<rt::Object> delegate_;
  rt::Ref<LMRCoreAppFrame> frame_;
  rt::Ref<UIView> bar_;
  rt::Ref<UIButton> closeButton_;
  bool closed_ = false;
};
