/*
 * Checks which addresses the browser accepts, where its parts are laid out, and both ways of
 * closing. The fixture presents browsers from a root controller in a key window and settles the
 * loop after each step, since presenting and dismissing finish there. Results are read from the
 * browser, the root's presented controller and a recording delegate.
 */
#include "core/web/QXH5ScreenAdvertisingBrowser.h"

#include <gtest/gtest.h>

#include "core/testing/LMRTestApplication.h"
#include "core/app/LMRAppWindow.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

// Records each call and does nothing else, so the browser stays presented. It is a runtime object
// because the browser holds its delegate weakly as one.
class ClosingDelegate : public rt::Object, public QXH5ScreenAdvertisingBrowserDelegate {
 public:
  void webviewWillClosed(QXH5ScreenAdvertisingBrowser* browser) override { heard.push_back(browser); }
  std::vector<QXH5ScreenAdvertisingBrowser*> heard;
};

class QXH5ScreenAdvertisingBrowserTest : public ::testing::Test {
 protected:
  // Clears the shared UI state on both sides of a test. As the first member it is built before the
  // application and window and destroyed after them.
  struct UIReset {
    UIReset() { vor::resetUIForTesting(); }
    ~UIReset() { vor::resetUIForTesting(); }
  };
  QXH5ScreenAdvertisingBrowserTest() {
    window_->setRootViewController(root_.get());
    window_->makeKeyAndVisible();
  }
  // Runs what is ready, moves the loop's time on by one second so that delayed work comes due,
  // then runs that too.
  void settle() {
    t_.loop().runUntilIdle();
    t_.loop().advance(vor::seconds(1));
    t_.loop().runUntilIdle();
  }

  UIReset reset_;
  LMRTestApplication t_;
  rt::Ref<UIViewController> root_ = rt::make<UIViewController>();
  rt::Ref<UIWindow> window_ = rt::make<UIWindow>();
};

TEST_F(QXH5ScreenAdvertisingBrowserTest, OnlyWebAddressesAreLoaded) {
  const std::pair<const char*, bool> cases[] = {
      {"https://ad.example/sale?x=1", true}, {"HTTP://ad.example/", true}, {"https://", false},
      {"javascript:alert(1)", false},        {"file:///etc/passwd", false}, {"_www/index.html", false},
      {"/etc/passwd", false},                {"", false},
  };
  // A new browser for each case, so an address from an earlier one cannot remain. The loop is not
  // run: the address is set as soon as the load starts, and no server has to answer.
  for (const auto& [url, loads] : cases) {
    auto browser = rt::make<QXH5ScreenAdvertisingBrowser>(t_.app().get());
    browser->loadURL(url);
    EXPECT_EQ(browser->webview()->webEngine()->pageurl(), loads ? url : "") << url;
  }
}

TEST_F(QXH5ScreenAdvertisingBrowserTest, TheCloseControlTellsTheDelegateOnceOrDismissesItself) {
  auto browser = rt::make<QXH5ScreenAdvertisingBrowser>(t_.app().get());
  auto delegate = rt::make<ClosingDelegate>();
  browser->setDelegate(delegate.get());
  root_->presentViewController(browser.get(), false, nullptr);
  settle();
  ASSERT_EQ(root_->presentedViewController().get(), browser.get());
  // Its web view fills the screen below the bar; the close control sits on the bar.
  const CGRect web = browser->webview()->frame();
  // 20 for the status bar plus 44 for the bar: the web view starts at 64.
  EXPECT_EQ(web.origin.y, 20 + QXH5ScreenAdvertisingBrowser::kBarHeight);
  EXPECT_EQ(web.size.width, browser->view()->bounds().size.width);
  EXPECT_EQ(browser->closeButton()->frame(), CGRectMake(8, 20, 44, 44));
  // The delegate decides: the browser itself stays until then.
  browser->closeButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  // A tap followed by a direct call must reach the delegate once, so the expected list has a
  // single entry.
  browser->close();
  settle();
  EXPECT_EQ(delegate->heard, std::vector<QXH5ScreenAdvertisingBrowser*>{browser.get()});
  EXPECT_EQ(root_->presentedViewController().get(), browser.get());

  // Without a delegate it goes by itself, and lets its page go.
  auto alone = rt::make<QXH5ScreenAdvertisingBrowser>(t_.app().get());
  // The first browser is still presented, as its delegate did not dismiss it; it has to go before
  // the root presents another.
  root_->dismissViewControllerAnimated(false, nullptr);
  settle();
  root_->presentViewController(alone.get(), false, nullptr);
  settle();
  ASSERT_EQ(root_->presentedViewController().get(), alone.get());
  alone->close();
  settle();
  EXPECT_FALSE(root_->presentedViewController());
  // `alone` still holds the browser here, so the null web view comes from the view's disappearance
  // and not from the browser's destruction.
  EXPECT_FALSE(alone->webview());
}

}  // namespace
