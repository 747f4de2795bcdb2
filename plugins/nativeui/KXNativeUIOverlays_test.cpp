// toast:, the waiting view, the title-bar menu, the title bar, the UI style and the
// image preview.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/data/QXColorCSS.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/ui/Renderer.h"
#include "plugins/nativeui/testing/NativeUITestSupport.h"
#include "platform/foundation/testing/HeldQueue.h"

namespace vor {
namespace {

class Overlays : public NativeUITest {
 protected:
  Overlays() {
    // An icon inside the application's www, a page path away.
    std::filesystem::create_directories(t_.appDir() + "/www");
    // Eight by eight pixels of opaque red; the tests check only whether an image arrives, not what
    // it shows.
    auto image = UIImage::imageWithBitmap(RGBABitmap(8, 8, RGBA8{255, 0, 0, 255}));
    EXPECT_TRUE(writePNG(image.get(), t_.appDir() + "/www/icon.png").ok());
  }
  LMRAppWindow* appWindow() { return t_.app()->appWindow(); }
  // Where the app window puts its overlays.
  UIView* overlayParent() { return appWindow()->contentView() ? appWindow()->contentView() : window_.get(); }
  // Returns a strong reference, which keeps the toast alive while held. Tests that watch a toast
  // disappear store a weak one instead.
  rt::Ref<H5VUIToast> toast() { return plugin()->curToastForTesting(); }
  std::string sync(const std::string& action, Json args = Json::array()) {
    auto r = t_.call("NativeUI", action, std::move(args), true);
    EXPECT_TRUE(r.ok());
    return r.ok() && *r ? **r : std::string("<none>");
  }
};

// --- toast -------------------------------------------------------------------------

TEST_F(Overlays, ToastOptionsBecomeTheToastsSettings) {
  // One row holds the options and the settings they should lead to. An empty align or valign means
  // that the setter must not have run, which differs from being set to 0.
  struct Case {
    const char* name;
    Json options;
    int64_t type;
    double autoHide;
    int64_t layout;
    std::optional<int64_t> align, valign;
    CGSize imageSize;
    bool icon;
  };
  // Taken from the class, so the rows that expect the default time follow it if it changes.
  const double plainTime = H5VUIToast::kDefaultAutoHideTime;
  // Two rows name an icon and still expect none: one path leads out of the sandbox, and the other
  // names a file that does not exist. Both toasts must appear all the same.
  const Case cases[] = {
      {"no options", nullptr, 0, plainTime, 0, {}, {}, {0, 0}, false},
      {"not a dictionary", "richtext", 0, plainTime, 0, {}, {}, {0, 0}, false},
      {"RichText in any case", {{"type", "RichText"}, {"richTextStyle", {{"align", "center"}}}}, 1, plainTime, 0, {}, {},
       {0, 0}, false},
      {"LONG", {{"duration", "LONG"}}, 0, 3.5, 0, {}, {}, {0, 0}, false},
      {"short", {{"duration", "short"}}, 0, plainTime, 0, {}, {}, {0, 0}, false},
      {"inline", {{"style", "Inline"}}, 0, plainTime, 1, {}, {}, {0, 0}, false},
      {"left, top", {{"align", "LEFT"}, {"verticalAlign", "top"}}, 0, plainTime, 0, 0, 3, {0, 0}, false},
      {"right, center", {{"align", "right"}, {"verticalAlign", "Center"}}, 0, plainTime, 0, 1, 2, {0, 0}, false},
      {"other alignments", {{"align", "middle"}, {"verticalAlign", "bottom"}}, 0, plainTime, 0, {}, {}, {0, 0}, false},
      {"iconWidth only", {{"iconWidth", "24px"}}, 0, plainTime, 0, {}, {}, {24, 0}, false},
      {"an icon", {{"icon", "icon.png"}, {"iconWidth", 16}, {"iconHeight", "12"}}, 0, plainTime, 0, {}, {}, {16, 12}, true},
      {"an icon outside the sandbox", {{"icon", "../../../../etc/passwd"}}, 0, plainTime, 0, {}, {}, {0, 0}, false},
      {"an icon that is no image", {{"icon", "missing.png"}}, 0, plainTime, 0, {}, {}, {0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first argument is null because the plugin reads the message and options from the second.
    call("toast", Json::array({nullptr, {"Saved", c.options}}));
    rt::Ref<H5VUIToast> t = toast();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->labelText(), "Saved");
    EXPECT_EQ(t->type(), c.type);
    // Only the rich toast has a style set; for type 0 even an empty one would be wrong.
    EXPECT_EQ(t->richTextStyle().has_value(), c.type == 1);
    EXPECT_EQ(t->autoHideTime(), c.autoHide);
    EXPECT_EQ(t->layoutMode(), c.layout);
    EXPECT_EQ(t->alignment(), c.align);
    EXPECT_EQ(t->verticalAlignment(), c.valign);
    EXPECT_EQ(t->imageSize().width, c.imageSize.width);
    EXPECT_EQ(t->imageSize().height, c.imageSize.height);
    // The icon is decoded off the main thread and shown once it is.
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
    // The order matters: the decode posts its image to the main queue, so the loop has to run
    // after the background queues are idle, or the image would not have arrived.
    t_.loop().runUntilIdle();
    EXPECT_EQ(static_cast<bool>(t->iconImage()), c.icon);
    EXPECT_EQ(t->jsContextWebviewId(), t_.mainFrameID());
    EXPECT_EQ(t->superview(), window_.get());
    // Hides this row's toast, so toasts do not pile up on the window from row to row.
    call("closeToast", Json::array());
  }
  // After all the rows, no toast has sent an answer to the page.
  EXPECT_TRUE(t_.sink().answers().empty());
}

// Toast icons past their queue's bound: the toast shows at once without its icon, and
// nothing is decoded on the main thread; once the queue has room, the icon shows.
TEST_F(Overlays, ToastIconsPastTheirQueuesBoundAreLeftOut) {
  // Occupies the icon queue up to its bound, so the next tryAsync is refused. The check below
  // makes sure that it really is full, as the test would prove nothing otherwise.
  vor::HeldQueue held(KXNativeUI::iconQueue());
  ASSERT_EQ(held.held(), KXNativeUI::kMaxQueuedIcons);
  call("toast", Json::array({nullptr, {"Full", {{"icon", "icon.png"}}}}));
  ASSERT_TRUE(toast());
  EXPECT_EQ(toast()->labelText(), "Full");
  // Lets the held work finish. The refused icon must not turn up even now, since nothing keeps it
  // for a later try.
  held.open();
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  t_.loop().runUntilIdle();
  EXPECT_FALSE(toast()->iconImage());
  call("closeToast", Json::array());
  // The same icon with room in the queue: this shows that the missing image above came from the
  // full queue and not from a bad path.
  call("toast", Json::array({nullptr, {"Room", {{"icon", "icon.png"}}}}));
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  t_.loop().runUntilIdle();
  ASSERT_TRUE(toast());
  EXPECT_TRUE(toast()->iconImage());
}

// The message is the first element of the second argument: a toast called with the text
// alone is empty, as its form says, and the system log says why.
TEST_F(Overlays, AToastWithoutItsMessageIsEmptyAndTheLogSaysWhy) {
  // The flag says whether the toast should be empty. The first row puts the text in the first
  // argument, which is not read for a message; the second has a number in the message's place.
  const std::pair<Json, bool> cases[] = {
      {Json::array({"Hello"}), true},
      {Json::array({nullptr, {5}}), true},
      {Json::array({nullptr, {"Hello"}}), false},
  };
  for (const auto& [args, empty] : cases) {
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(t_.call("NativeUI", "toast", args).ok());
    // The capture ends straight after the call, so the text searched below belongs to this row
    // alone.
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(toast()) << args.dump();
    EXPECT_EQ(toast()->labelText(), empty ? "" : "Hello") << args.dump();
    // Compares both ways: the line must be there for an empty toast and must be absent when the
    // message is found.
    EXPECT_EQ(log.find("NativeUI toast: no message text") != std::string::npos, empty) << args.dump() << log;
  }
}

TEST_F(Overlays, AToastHidesItselfAfterItsTimeAndCloseToastHidesTheLastOne) {
  auto r = t_.call("NativeUI", "toast", Json::array({nullptr, {"one", {{"duration", "long"}}}}));
  ASSERT_TRUE(r.ok());
  // Held weakly, or the test itself would keep the toast alive and the check that it is gone could
  // never pass.
  rt::WeakRef<H5VUIToast> first(toast().get());
  // "long" is 3.5 seconds: at 3.4 the toast must still be on the window, and 0.2 more makes 3.6,
  // past its time.
  t_.loop().advance(seconds(3.4));
  t_.loop().runUntilIdle();
  ASSERT_TRUE(first.lock());
  EXPECT_EQ(first.lock()->superview(), window_.get());
  t_.loop().advance(seconds(0.2));
  t_.loop().runUntilIdle();
  EXPECT_FALSE(first.lock()) << "gone with its time";

  // Two toasts at once: closeToast has to reach the third and leave the second, which then goes
  // when its default time has run out.
  ASSERT_TRUE(t_.call("NativeUI", "toast", Json::array({nullptr, {"two"}})).ok());
  rt::WeakRef<H5VUIToast> second(toast().get());
  ASSERT_TRUE(t_.call("NativeUI", "toast", Json::array({nullptr, {"three"}})).ok());
  rt::WeakRef<H5VUIToast> third(toast().get());
  ASSERT_TRUE(t_.call("NativeUI", "closeToast", Json::array()).ok());
  EXPECT_FALSE(third.lock()) << "the last one hides";
  ASSERT_TRUE(second.lock()) << "a new toast does not hide the one before";
  t_.loop().advance(seconds(H5VUIToast::kDefaultAutoHideTime));
  t_.loop().runUntilIdle();
  EXPECT_FALSE(second.lock());
  // The plugin's weak reference is empty by now, and the call has to succeed regardless.
  ASSERT_TRUE(t_.call("NativeUI", "closeToast", Json::array()).ok());  // none: nothing
}

// --- waiting view ------------------------------------------------------------------

TEST_F(Overlays, AWaitingViewAnswersOnceWhenItCloses) {
  // The arguments are the view's id, then a list of title, options and callback id.
  call("WaitingView", Json::array({"w1", {"Loading", {{"modal", true}}, "wcb"}}));
  rt::Ref<LMRUIWaitingView> v = plugin()->waitingViewForTesting();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->detailsLabelText(), "Loading");
  EXPECT_EQ(v->UUID(), "w1");
  EXPECT_EQ(v->waitingOptions(), (Json{{"modal", true}}));
  EXPECT_EQ(v->superview(), window_.get());
  // The second request must neither replace the open view nor have its own callback answered,
  // which is checked further down for "wcb2".
  call("WaitingView", Json::array({"w2", {"Second", nullptr, "wcb2"}}));
  EXPECT_EQ(plugin()->waitingViewForTesting(), v) << "a second one is ignored";
  call("WaitingView_setTitle", Json::array({nullptr, {"Almost"}}));
  EXPECT_EQ(v->detailsLabelText(), "Almost");
  // A number is no title, so the text set just before stays.
  call("WaitingView_setTitle", Json::array({nullptr, {7}}));
  EXPECT_EQ(v->detailsLabelText(), "Almost");
  EXPECT_TRUE(answers("wcb").empty());

  // The view closes by itself here, so the answer has to come through hudWasHidden and not through
  // a call from the page.
  v->hideBySelf();
  t_.loop().runUntilIdle();
  ASSERT_EQ(answers("wcb").size(), 1u);
  EXPECT_EQ(answers("wcb")[0].message, 0);
  // A waiting view closes once, so its callback is not kept, unlike the menu's.
  EXPECT_FALSE(answers("wcb")[0].keepCallback);
  EXPECT_FALSE(plugin()->waitingViewForTesting());
  EXPECT_EQ(v->superview(), nullptr);
  // Closing after the view has hidden itself must not send a second answer.
  call("WaitingView_close", Json::array());
  EXPECT_EQ(answers("wcb").size(), 1u) << "answered once";
  EXPECT_TRUE(answers("wcb2").empty());

  // Once closed, the plugin accepts a new waiting view. This one is closed by the page, twice, and
  // again gives a single answer.
  call("WaitingView", Json::array({"w3", {"Again", nullptr, "wcb3"}}));
  call("WaitingView_close", Json::array());
  call("WaitingView_close", Json::array());
  EXPECT_EQ(answers("wcb3").size(), 1u);
}

// Three web views: two have waiting views open, and the third, which has none, makes the call.
// Both answers can then come only by way of the shared notification.
TEST_F(Overlays, CloseWaitingClosesTheWaitingViewsOfEveryWebView) {
  t_.app()->appWindow()->createFrame("second", "second");
  t_.app()->appWindow()->createFrame("third", "third");
  call("WaitingView", Json::array({"a", {"A", nullptr, "wa"}}));
  call("WaitingView", Json::array({"b", {"B", nullptr, "wb"}}), "second");
  call("closeWaiting", Json::array(), "third");
  ASSERT_EQ(answers("wa").size(), 1u);
  ASSERT_EQ(answers("wb").size(), 1u);
  EXPECT_EQ(answers("wb")[0].webview, "second");
  EXPECT_EQ(answers("wb")[0].message, 0);
  // With both views closed, another call adds nothing, so the total stays at one answer each.
  call("closeWaiting", Json::array());
  EXPECT_EQ(answers("wa").size() + answers("wb").size(), 2u);
}

TEST_F(Overlays, AClosingWebViewRemovesItsWaitingViewWithoutAnswering) {
  t_.app()->appWindow()->createFrame("second", "second");
  call("WaitingView", Json::array({"b", {"B", nullptr, "wb"}}), "second");
  // Counted while the waiting view is on the window, so exactly one fewer is expected after the
  // web view closes.
  size_t before = window_->subviews().size();
  ASSERT_TRUE(t_.app()->appWindow()->closeFrame("second"));
  settle();
  EXPECT_EQ(window_->subviews().size(), before - 1);
  // Sent from the main frame after the other web view has closed: a waiting view left behind would
  // answer "wb" at this point.
  call("closeWaiting", Json::array());
  EXPECT_TRUE(t_.sink().answers().empty());
}

TEST_F(Overlays, NeedLayoutFitsTheWaitingViewToTheAppWindow) {
  call("WaitingView", Json::array({"a", {"A", nullptr, "wa"}}));
  // The content view is replaced after the waiting view has opened, so the 200 by 300 expected
  // below cannot be the size that the view started with.
  auto content = rt::make<UIView>(CGRectMake(0, 0, 200, 300));
  appWindow()->setContentView(content);
  plugin()->onNeedLayout();
  CGRect f = plugin()->waitingViewForTesting()->frame();
  EXPECT_EQ(f.size.width, 200);
  EXPECT_EQ(f.size.height, 300);
}

// --- menu ----------------------------------------------------------------------------

TEST_F(Overlays, MenuItemsAndTheirKeptAnswers) {
  Json style = {{"title", "More"}, {"badge", true}, {"__quib__onclickCallbackId", "click"}};
  // Four kinds of entry: plain, checked without an icon, checked with its own icon, and a string
  // that is no item at all.
  Json items = {{{"title", "One"}},
                {{"title", "Two"}, {"checked", true}},
                {{"title", "Three"}, {"checked", true}, {"icon", "icon.png"}},
                "not an item"};
  call("showMenu", Json::array({nullptr, {style, items, "item"}}));
  ASSERT_TRUE(appWindow()->isMenuShown());
  rt::Ref<QXDFNavMenuStore> store = appWindow()->showMenuStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->title, "More");
  EXPECT_TRUE(store->badge);
  // The string counts as an item too, so positions in the store match those in the page's list.
  ASSERT_EQ(store->menuItemArray.size(), 4u);
  EXPECT_EQ(store->menuItemArray[0]->iconPath, "");
  EXPECT_FALSE(store->menuItemArray[0]->checked);
  // Checked without an icon gives the check mark; the next item is checked as well but keeps its
  // own icon.
  EXPECT_EQ(store->menuItemArray[1]->iconPath, "MarloweApi.bundle/selected_barbutton");
  EXPECT_EQ(std::filesystem::path(store->menuItemArray[2]->iconPath),
            std::filesystem::weakly_canonical(t_.appDir() + "/www/icon.png"));
  EXPECT_EQ(store->menuItemArray[3]->title, "");

  // Chosen twice on purpose: both choices must be answered, which needs a callback that survives
  // the first.
  EXPECT_TRUE(appWindow()->simulateMenuChoose(2));
  EXPECT_TRUE(appWindow()->simulateMenuChoose(2));
  // Four items have the indexes 0 to 3, so 4 is refused and leaves no answer behind.
  EXPECT_FALSE(appWindow()->simulateMenuChoose(4));
  EXPECT_TRUE(appWindow()->simulateMenuClick());
  t_.loop().runUntilIdle();
  auto chosen = answers("item");
  ASSERT_EQ(chosen.size(), 2u);
  for (const auto& a : chosen) {
    EXPECT_EQ(a.message, (Json{{"index", 2}}));
    EXPECT_TRUE(a.keepCallback);
  }
  ASSERT_EQ(answers("click").size(), 1u);
  EXPECT_EQ(answers("click")[0].message, Json::object());
  EXPECT_TRUE(answers("click")[0].keepCallback);

  call("hideMenu", Json::array());
  EXPECT_FALSE(appWindow()->isMenuShown());
  EXPECT_FALSE(appWindow()->showMenuStore());
  // Index 0 was valid while the menu was up, so the refusal comes from the menu being gone.
  EXPECT_FALSE(appWindow()->simulateMenuChoose(0));
}

// --- title bar and UI style ------------------------------------------------------------

TEST_F(Overlays, TitleBarVisibilityAndHeight) {
  EXPECT_EQ(sync("isTitlebarVisible"), "true");
  call("setTitlebarVisible", Json::array({nullptr, {false}}));
  EXPECT_EQ(sync("isTitlebarVisible"), "false");
  // An empty list, after the bar was hidden, shows it again: a missing value counts as true.
  call("setTitlebarVisible", Json::array({nullptr, Json::array()}));
  EXPECT_EQ(sync("isTitlebarVisible"), "true") << "no element shows the bar";
  call("setTitlebarVisible", Json::array({nullptr, {false}}));
  // The bar is hidden first, so that the effect of the string "no" can be seen.
  call("setTitlebarVisible", Json::array({nullptr, {"no"}}));
  EXPECT_EQ(sync("isTitlebarVisible"), "true") << "not a boolean shows the bar";
  // A fraction above one half tells cutting off from rounding: 44.7 must give 44, not 45.
  appWindow()->setBarHeightForTesting(44.7);
  EXPECT_EQ(sync("getTitlebarHeight"), "44");
}

TEST_F(Overlays, UiStyleIsSetOnceTheMainQueueRuns) {
  struct Case {
    Json style;
    UIUserInterfaceStyle expected;
  };
  const Case cases[] = {{"DARK", UIUserInterfaceStyleDark},
                        {"light", UIUserInterfaceStyleLight},
                        {"other", UIUserInterfaceStyleUnspecified}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style.dump());
    // Starts from a style other than the expected one; if they were equal, the row would pass even
    // if the call did nothing.
    window_->setOverrideUserInterfaceStyle(UIUserInterfaceStyleDark == c.expected ? UIUserInterfaceStyleLight
                                                                                  : UIUserInterfaceStyleDark);
    UIUserInterfaceStyle before = window_->overrideUserInterfaceStyle();
    // The method is called directly on the plugin, so the style can be checked between the call
    // and the run of the main queue.
    auto m = rt::make<KXMethod>("NativeUI", "setUiStyle", Json::array({c.style}), t_.mainFrameID());
    plugin()->setUiStyle(m.get());
    EXPECT_EQ(window_->overrideUserInterfaceStyle(), before) << "not before the queue runs";
    t_.loop().runUntilIdle();
    EXPECT_EQ(window_->overrideUserInterfaceStyle(), c.expected);
  }
  window_->setOverrideUserInterfaceStyle(UIUserInterfaceStyleLight);
  // A number is no style. The light style set just before must stay, not fall back to unspecified
  // as an unknown word would.
  call("setUiStyle", Json::array({5}));
  EXPECT_EQ(window_->overrideUserInterfaceStyle(), UIUserInterfaceStyleLight) << "no style: nothing";
}

// --- image preview -------------------------------------------------------------------

TEST_F(Overlays, PreviewOptionsBecomeTheSlidersSixEntries) {
  // The images, loop, current and indicator columns are compared with the options handed to the
  // slider, the background with its colour.
  struct Case {
    const char* name;
    Json args;
    Json images;
    bool loop;
    int64_t current;
    uint64_t indicator;
    const char* background;  // as CSS
  };
  const char* black = "#000000";
  // "Number" and "number" are separate rows because the indicator is matched exactly: the first
  // gives the default 1, the second 2.
  const Case cases[] = {
      {"a single string", {"a.png"}, {{{"src", "a.png"}}}, false, 0, 1, black},
      {"a list", Json::array({Json::array({"a.png", "b.png"})}), {{{"src", "a.png"}}, {{"src", "b.png"}}}, false, 0, 1,
       black},
      {"not a list", {5}, Json::array(), false, 0, 1, black},
      {"Number", {"a", {{"indicator", "Number"}}}, {{{"src", "a"}}}, false, 0, 1, black},
      {"number", {"a", {{"indicator", "number"}}}, {{{"src", "a"}}}, false, 0, 2, black},
      {"none", {"a", {{"indicator", "none"}}}, {{{"src", "a"}}}, false, 0, 0, black},
      {"loop, current, background",
       {"a", {{"loop", true}, {"current", 2}, {"background", "#ff0000"}}},
       {{{"src", "a"}}},
       true,
       2,
       1,
       "#ff0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    call("previewImage", Json::array({nullptr, c.args}));
    rt::Ref<KXNativeImageSliderView> s = plugin()->imageSliderViewForTesting();
    ASSERT_TRUE(s);
    const Json& o = s->options();
    // The count catches an extra entry, which the checks by name below would miss.
    EXPECT_EQ(o.size(), 6u);
    EXPECT_EQ(o["images"], c.images);
    EXPECT_EQ(o["loop"], c.loop);
    EXPECT_EQ(o["current"], c.current);
    EXPECT_EQ(o["indicator"], c.indicator);
    EXPECT_EQ(o["fullscreen"], true);
    EXPECT_TRUE(o.contains("baseURL"));
    ASSERT_TRUE(s->sliderBgColor());
    // The colour is turned back into CSS text, so it can be compared with what the page wrote, or
    // with black when it wrote nothing.
    EXPECT_EQ(qx_CSSColor(*s->sliderBgColor(), false), c.background);
    EXPECT_EQ(s->belongTo(), 2);
    EXPECT_TRUE(s->isPreviewImage());
    EXPECT_TRUE(s->itemsCanZooming());
    // The preview goes to the app window, whereas the toast and the waiting view go to the key
    // window.
    EXPECT_EQ(s->superview().get(), overlayParent());
    // Taken off before the next row, so each row adds its slider to a window without an earlier
    // one.
    call("closePreviewImage", Json::array());
    EXPECT_EQ(s->superview(), nullptr);
  }
}

TEST_F(Overlays, LongPressesAnswerKept) {
  // The callback id comes third in the inner list, so the options are null to hold their place.
  call("previewImage", Json::array({nullptr, {{"a.png", "b.png", "c.png", "icon.png"}, nullptr, "press"}}));
  rt::Ref<KXNativeImageSliderView> s = plugin()->imageSliderViewForTesting();
  ASSERT_TRUE(s);
  // Two presses on the last of four images must both be answered; index 4 is past the end and is
  // refused.
  ASSERT_TRUE(s->simulateLongPress(3));
  ASSERT_TRUE(s->simulateLongPress(3));
  EXPECT_FALSE(s->simulateLongPress(4));
  auto a = answers("press");
  ASSERT_EQ(a.size(), 2u);
  for (const auto& x : a) {
    EXPECT_EQ(x.message["index"], 3);
    // The url is the text the page gave, while the path is the file it resolves to.
    EXPECT_EQ(x.message["url"], "icon.png");
    EXPECT_EQ(std::filesystem::path(x.message["path"].get<std::string>()),
              std::filesystem::weakly_canonical(t_.appDir() + "/www/icon.png"));
    EXPECT_TRUE(x.keepCallback);
  }
  // Presses add no entries: there is one per web view, made when the preview opened.
  EXPECT_EQ(plugin()->previewImgDicForTesting().size(), 1u);
}

TEST_F(Overlays, APreviewOutlivingItsPluginCallsNothing) {
  t_.app()->appWindow()->createFrame("second", "second");
  call("previewImage", Json::array({nullptr, {{"a.png"}, nullptr, "press"}}), "second");
  // The preview belongs to the second web view's plugin, so it is looked up among the window's
  // subviews. The strong reference keeps it alive after that web view closes.
  rt::Ref<KXNativeImageSliderView> s;
  for (const auto& v : overlayParent()->subviews()) {
    if (auto* slider = dynamic_cast<KXNativeImageSliderView*>(v.get())) s = rt::Ref<KXNativeImageSliderView>(slider);
  }
  ASSERT_TRUE(s);
  ASSERT_TRUE(t_.app()->appWindow()->closeFrame("second"));
  settle();
  // The slider still accepts the press, but its plugin has gone, so the press must neither reach a
  // dead delegate nor answer the page.
  EXPECT_TRUE(s->simulateLongPress(0));
  EXPECT_TRUE(answers("press").empty());
}

}  // namespace
}  // namespace vor
