// Web view options and styles, and the measures pages read of a web view.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "core/app/LMRCore.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/ui/UIApplication.h"
#include "plugins/ui/testing/KXUITestSupport.h"

namespace vor {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;
namespace {

// Checks what pages can set on a web view and read back from it: layout options, style sheets,
// preload scripts, bounce, content visibility, safe area insets and whether anything has been
// drawn. The fixture writes a style sheet and a script into the application's www folder, then
// opens "w2" with a known top and height. Tests send an action through exec or sync and read the
// result from the frame, its web engine or the recorded answers. Safe area arithmetic is tested
// without a web view, as a function of its arguments, and telling other plugins of a content
// change has its own fixture.
class Style : public KXUITest {
 protected:
  Style() {
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the web view opens.
    std::ofstream(t_.appDir() + "/www/a.css") << "p{}";
    std::ofstream(t_.appDir() + "/www/pre.js") << "1";
    w2_ = open("w2", Json::array({"index.html", {{"top", "10px"}, {"height", "100px"}}}));
    advance(0);
  }
  rt::Ref<LMRCoreAppFrame> w2_;
};

TEST(SafeArea, DeviceInsetsByOrientationAndWhereTheRectangleSticksOut) {
  const CGRect screen{{0, 0}, {400, 800}};
  // Insets are in the order top, left, bottom, right: 44 at the top and 34 at the bottom, which
  // leaves y from 44 to 766 on the 800-point screen.
  const UIEdgeInsets notch{44, 0, 34, 0};
  const UIEdgeInsets none{};
  // Spans x 10 to 110 and y 100 to 200, clear of every inset used below, so rows with it expect
  // zero overlap and test the device insets alone.
  const CGRect inside{{10, 100}, {100, 100}};
  struct Case {
    int64_t orientation;
    UIEdgeInsets window;
    bool pad;
    std::optional<CGRect> rect;
    // What the orientation gives for the whole device, whatever the rectangle; the next field is
    // how far the rectangle reaches beyond what those insets leave free.
    UIEdgeInsets device;
    UIEdgeInsets result;
  };
  // The overlap is measured per side. A rectangle from x 350, 100 wide, ends at 450 and passes the
  // 400-point edge by 50. One from y 700, 150 high, ends at 850 and passes a bottom edge of 800 by
  // 50, as that window has no bottom inset. The full screen overlaps by exactly the insets, 44 and
  // 34.
  const std::vector<Case> cases = {
      // Portrait: the window's insets with a home indicator, else a 20-point status bar.
      {1, notch, false, inside, notch, {}},
      {2, notch, false, inside, notch, {}},
      {1, none, false, inside, {20, 0, 0, 0}, {}},
      // Landscape: no status bar, unless a pad's title bar takes its height.
      {3, notch, false, inside, {0, 0, 34, 0}, {}},
      {4, notch, true, inside, notch, {}},
      {3, none, false, inside, {}, {}},
      {4, none, true, inside, {20, 0, 0, 0}, {}},
      // Unknown orientation: zeros whatever the rectangle.
      {0, notch, false, CGRect{{-5, -5}, {500, 900}}, {}, {}},
      {5, notch, false, inside, {}, {}},
      // Sticking out on each side (the safe rectangle is 400 x 722 below 44).
      {1, notch, false, CGRect{{0, 0}, {400, 800}}, notch, {44, 0, 34, 0}},
      {1, notch, false, CGRect{{-10, 44}, {100, 100}}, notch, {0, 10, 0, 0}},
      {1, notch, false, CGRect{{350, 44}, {100, 100}}, notch, {0, 0, 0, 50}},
      {1, none, false, CGRect{{0, 700}, {10, 150}}, {20, 0, 0, 0}, {0, 0, 50, 0}},
      // No web view: the zero rectangle, with the orientation's device insets.
      {1, notch, false, std::nullopt, notch, {}},
  };
  for (const Case& c : cases) {
    Json got = KXUI::safeAreaAnswer(c.orientation, c.window, c.pad, c.rect, screen);
    Json want = {{"top", c.result.top},          {"left", c.result.left},
                 {"bottom", c.result.bottom},    {"right", c.result.right},
                 {"deviceTop", c.device.top},    {"deviceLeft", c.device.left},
                 {"deviceBottom", c.device.bottom}, {"deviceRight", c.device.right}};
    EXPECT_EQ(got, want) << "orientation " << c.orientation << " pad " << c.pad;
  }
  // Values are 32-bit floats.
  Json odd = KXUI::safeAreaAnswer(1, UIEdgeInsets{0.1, 0, 34, 0}, false, std::nullopt, screen);
  // 0.1 has no exact binary form, and its float widened to double differs from the double 0.1, so
  // the expected value takes the same route. The bottom inset of 34 keeps the window's own top in
  // use instead of the 20-point status bar.
  EXPECT_EQ(odd["deviceTop"].get<double>(), static_cast<double>(0.1f));
}

TEST_F(Style, SafeAreaOfAWebViewFromThePageThreadAnswersAnObject) {
  // An unknown web view still gets the full object, so a page can read its fields without checking
  // for null first.
  for (const Json& params : {Json::array({"w2"}), Json::array({"nope"})}) {
    auto r = sync("getSafeAreaInsets", params);
    ASSERT_TRUE(r);
    Json j = Json::parse(*r);
    EXPECT_TRUE(j.contains("deviceTop") && j.contains("right")) << *r;
  }
  EXPECT_EQ(sync("needTouchEvent", Json::array({"w2"})), "false");
  // The status bar belongs to the shared application object; the second half tests the other
  // answer and also leaves the bar visible for later tests.
  UIApplication::sharedApplication()->setStatusBarHidden(true);
  EXPECT_EQ(sync("isFullScreen", Json::array()), "true");
  UIApplication::sharedApplication()->setStatusBarHidden(false);
  EXPECT_EQ(sync("isFullScreen", Json::array()), "false");
}

TEST_F(Style, SetOptionMergesAndLaysOut) {
  // Top-level: layout keys lay the web view out in the content view; others only merge.
  window()->contentView()->setFrame(CGRect{{0, 0}, {320, 480}});
  exec("setOption", Json::array({"w2", {{{"top", "20px"}, {"left", 5}}}}));
  // A merge, not a replacement: "top" is overwritten, "left" is added and "height" survives from
  // the fixture. The layout then reads "20px" as 20 and the bare number 5 as 5.
  EXPECT_EQ(w2_->options(), (Json{{"top", "20px"}, {"height", "100px"}, {"left", 5}}));
  EXPECT_EQ(w2_->frame().origin.y, 20);
  EXPECT_EQ(w2_->frame().origin.x, 5);
  EXPECT_EQ(w2_->frame().size.height, 100);
  CGRect before = w2_->frame();
  exec("setOption", Json::array({"w2", {{{"scrollIndicator", "none"}}}}));
  EXPECT_EQ(w2_->options()["scrollIndicator"], "none");
  EXPECT_EQ(w2_->options()["top"], "20px");
  EXPECT_EQ(w2_->frame().origin.y, before.origin.y);
  // An unknown web view and an empty parameter list have nothing to act on; the calls just have to
  // return.
  exec("setOption", Json::array({"nope", {{{"top", 1}}}}));
  exec("setOption", Json::array());
}

TEST_F(Style, SetOptionOnAChildWebViewReattachesIt) {
  rt::Ref<LMRCoreAppFrame> child = open("c1", Json::array({"index.html", {{"top", 0}, {"height", 50}}}));
  // Moves the child from the window's care into "w2", so its later layout is worked out by that
  // parent.
  w2_->appendNView(child.get(), "c1");
  ASSERT_EQ(child->parent(), "w2");
  struct Case {
    Json arg;
    bool movesToTop;  // replace: re-appended on top
    double top;       // where the parent's layout puts it
  };
  // The rows build on each other. "position" or "dock" makes the change a replace, which puts the
  // child back on top; "top" alone moves it in place. The last row is not a dictionary and so
  // keeps the 9 of the row before.
  const std::vector<Case> cases = {
      {Json{{"position", "absolute"}, {"top", 7}}, true, 7},
      {Json{{"dock", "top"}, {"top", 8}}, true, 8},
      {Json{{"top", 9}}, false, 9},
      {"not styles", false, 9},
  };
  for (const Case& c : cases) {
    // Something above the child, so that a replace shows.
    rt::Ref<UIView> cover = rt::make<UIView>();
    w2_->addSubview(cover.get());
    exec("setOption", Json::array({"c1", {c.arg}}));
    // The last subview is the topmost one. The cover was added after the child, so the child can
    // be last again just when it was re-appended.
    EXPECT_EQ(w2_->subviews().back().get() == child.get(), c.movesToTop) << c.arg.dump();
    EXPECT_EQ(child->frame().origin.y, c.top) << c.arg.dump();
    EXPECT_EQ(child->parent(), "w2") << c.arg.dump();
    // Takes the cover away so that the next row starts with the child on top and a fresh cover
    // above it.
    cover->removeFromSuperview();
  }
}

TEST_F(Style, StyleSheetsAndPreloadScriptsOnlyFromTheApplicationsPages) {
  const std::string www = t_.appDir() + "/www/";
  exec("setCssFile", Json::array({"w2", {"a.css"}}));
  EXPECT_EQ(w2_->cssFile(), www + "a.css");
  // A remote address, a path climbing out of www, a folder of the application other than www, and
  // an absolute path outside it. Each leaves the style sheet set before in place and adds no
  // script.
  for (const char* refused : {"https://evil.invalid/a.css", "../manifest.json", "_doc/a.css", "/etc/passwd"}) {
    exec("setCssFile", Json::array({"w2", {refused}}));
    EXPECT_EQ(w2_->cssFile(), www + "a.css") << refused;
    exec("appendPreloadJsFile", Json::array({"w2", {refused}}));
  }
  EXPECT_TRUE(w2_->preloadJsFiles().empty());
  exec("appendPreloadJsFile", Json::array({"w2", {"pre.js"}}));
  exec("appendPreloadJsFile", Json::array({"w2", {"_www/pre.js"}}));
  // The plain and the "_www/" form resolve to the same file, and a script added twice is listed
  // twice.
  EXPECT_EQ(w2_->preloadJsFiles(), (std::vector<std::string>{www + "pre.js", www + "pre.js"}));
  // Setting replaces the whole list, so two entries become one.
  exec("setPreloadJsFile", Json::array({"w2", {"pre.js"}}));
  EXPECT_EQ(w2_->preloadJsFiles(), std::vector<std::string>{www + "pre.js"});
  // A page adding scripts in a loop stops at the cap; setting one starts the list again.
  for (int i = 0; i < 20; ++i) exec("appendPreloadJsFile", Json::array({"w2", {"pre.js"}}));
  EXPECT_EQ(w2_->preloadJsFiles().size(), LMRCoreAppFrame::kMaxPreloadJsFiles);
  exec("setPreloadJsFile", Json::array({"w2", {"pre.js"}}));
  EXPECT_EQ(w2_->preloadJsFiles().size(), 1u);
  exec("setCssText", Json::array({"w2", {"body{color:red}"}}));
  // A number is not taken as text; the style set on the line before stays.
  exec("setCssText", Json::array({"w2", {42}}));
  EXPECT_EQ(w2_->cssText(), "body{color:red}");
}

// A style text may be as large as a style sheet file, no larger: past that it is refused,
// the text set before stays, and the system log says why.
TEST_F(Style, AStyleTextLargerThanAStyleSheetFileIsRefusedAndSaysSo) {
  const size_t bound = LMRWebEngine::kMaxPageAdditionBytes;
  // The rule takes 3 bytes and the spaces the rest, so the text is exactly at the bound; one more
  // space below makes it one byte too large.
  const std::string largest = "p{}" + std::string(bound - 3, ' ');
  exec("setCssText", Json::array({"w2", {largest}}));
  EXPECT_EQ(w2_->cssText().size(), bound);
  // A short, different text goes in first, so that a refused call can be told from one that was
  // accepted or that cleared the style.
  exec("setCssText", Json::array({"w2", {"body{color:red}"}}));
  // Capturing starts after the accepted calls, so what is found in the log comes from the refused
  // one.
  testing::internal::CaptureStderr();
  exec("setCssText", Json::array({"w2", {largest + " "}}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w2_->cssText(), "body{color:red}");
  EXPECT_NE(err.find("web view \"w2\" does not take a style text of " + std::to_string(bound + 1) +
                     " bytes: it is larger than 2 MiB"),
            std::string::npos)
      << err;
}

TEST_F(Style, OneLineActions) {
  exec("setSoftinputTemporary", Json::array({"w2", {{{"mode", "adjustResize"}}}}));
  // Options that are not a dictionary are ignored and the earlier ones stay, unlike setBounce
  // below, where a string clears the value.
  exec("setSoftinputTemporary", Json::array({"w2", {"not options"}}));
  EXPECT_EQ(w2_->softinputTemporary(), (Json{{"mode", "adjustResize"}}));
  exec("setBounce", Json::array({"w2", {{{"position", {{"top", "100px"}}}}}}));
  EXPECT_EQ(w2_->bounce(), (Json{{"position", {{"top", "100px"}}}}));
  exec("setBounce", Json::array({"w2", {"none"}}));
  EXPECT_EQ(w2_->bounce(), std::nullopt);
  // Sets a value again so that resetBounce has something to remove; the string "none" had already
  // cleared it.
  exec("setBounce", Json::array({"w2", {{{"x", 1}}}}));
  exec("resetBounce", Json::array({"w2"}));
  EXPECT_EQ(w2_->bounce(), std::nullopt);
  // Without an argument array the action does nothing; the same call with an empty array rebuilds
  // the web view once.
  exec("clear", Json::array({"w2"}));
  EXPECT_EQ(w2_->rebuildCountForTesting(), 0u);
  exec("clear", Json::array({"w2", Json::array()}));
  EXPECT_EQ(w2_->rebuildCountForTesting(), 1u);
}

TEST_F(Style, ContentVisibilityIsThePagesViewOnly) {
  UIView* page = w2_->webEngine()->webview();
  struct Case {
    Json args;
    bool hidden;
  };
  // Rows alternate between hidden and shown, so each one has to change the state left by the row
  // before. No argument counts as false and the number 1 as true.
  const std::vector<Case> cases = {
      {Json::array({false}), true}, {Json::array({true}), false}, {Json::array(), true}, {Json::array({1}), false},
  };
  for (const Case& c : cases) {
    exec("setContentVisible", Json::array({"w2", c.args}));
    EXPECT_EQ(page->isHidden(), c.hidden) << c.args.dump();
    // Hiding the page's view must leave the frame around it alone, or the web view itself would
    // vanish from the window.
    EXPECT_FALSE(w2_->isHidden());
  }
}

// The content's change goes through the window's door, which tells every plugin: players
// in the content pause with it (the video plugin's own tests show that part).
class ContentStyle : public KXUITest {
 protected:
  // Registers a recording class under the name "Video" next to the real UI plugin, so the test can
  // read what another plugin was told.
  ContentStyle() : KXUITest(Json{{"features", {{"UI", {{"class", "KXUI"}}}, {"Video", {{"class", "UITestVideo"}}}}}}) {}
};

TEST_F(ContentStyle, AContentChangeIsToldToEveryPlugin) {
  rt::Ref<LMRCoreAppFrame> w2 = open("w2");
  ASSERT_TRUE(w2);
  // The instance is fetched before the first change, so that its record holds the whole sequence
  // from the start.
  auto made = t_.app()->feature()->pluginFor("Video", t_.mainFrameID());
  ASSERT_TRUE(made.ok());
  auto video = rt::cast<UITestVideo>(made.value());
  ASSERT_TRUE(video);
  using Heard = std::vector<std::pair<std::string, bool>>;
  exec("setContentVisible", Json::array({"w2", {false}}));
  exec("setContentVisible", Json::array({"w2", {false}}));  // no change: nothing to tell
  EXPECT_EQ(video->contentShown, (Heard{{"w2", false}}));
  exec("setContentVisible", Json::array({"w2", {true}}));
  EXPECT_EQ(video->contentShown, (Heard{{"w2", false}, {"w2", true}}));
  EXPECT_FALSE(w2->webEngine()->webview()->isHidden());
}

TEST_F(Style, FavouriteAndShareOptionsOfStreamedApplications) {
  // Reads the options back the way a native view does: the method name, for example
  // "JSWindow_getShareOptions:", travels inside the argument list after two nulls.
  auto get = [&](const char* which) {
    return plugin()->NViewsyncExecMethod(
        rt::make<KXMethod>("UI", "NViewsyncExecMethod",
                           Json::array({nullptr, nullptr, std::string("JSWindow_get") + which + "Options:",
                                        Json::array({"w2"})}),
                           "testapp", true)
            .get());
  };
  auto text = [](const rt::Ref<rt::Object>& r) { return LMRPluginResult::bytesOfSyncResult(r.get()); };
  for (const char* which : {"Favorite", "Share"}) {
    std::string set = std::string("set") + which + "Options";
    // Not streamed: nothing kept.
    t_.app()->setIsDriftApp(false);
    exec(set, Json::array({"w2", {{{"title", "t"}}}}));
    EXPECT_EQ(text(get(which)), "null") << which;
    // Turning streaming on after the refused call shows that the options were dropped when set,
    // not merely hidden while reading.
    t_.app()->setIsDriftApp(true);
    EXPECT_EQ(text(get(which)), "null") << which;
    exec(set, Json::array({"w2", {{{"title", "t"}}}}));
    EXPECT_EQ(text(get(which)), R"({"title":"t"})") << which;
    // A value that is not a dictionary clears the stored options rather than leaving the earlier
    // title.
    exec(set, Json::array({"w2", {"not a dictionary"}}));
    EXPECT_EQ(text(get(which)), "null") << which;
  }
}

TEST_F(Style, RenderedContentChecksThePagesPixels) {
  exec("show", Json::array({"w2", {"none", 0}}));
  advance(0);
  UIView* page = w2_->webEngine()->webview();
  page->setFrame(CGRect{{0, 0}, {20, 20}});
  page->setBackgroundColor(UIColor::whiteColor());
  exec("checkRenderedContent", Json::array({nullptr, {"w2", "blank", {{"type", "top"}}}}));
  // No loop turn is needed between call and answer: a picture of 20 by 20 is looked at on the
  // spot, in contrast to the large one in the next test.
  ASSERT_EQ(answers("blank").size(), 1u);
  EXPECT_EQ(answers("blank")[0].message, (Json{{"rendered", false}}));
  rt::Ref<UIView> dot = rt::make<UIView>();
  // A single black point on white is enough to count as rendered.
  dot->setFrame(CGRect{{5, 5}, {1, 1}});
  dot->setBackgroundColor(UIColor::blackColor());
  page->addSubview(dot.get());
  exec("checkRenderedContent", Json::array({nullptr, {"w2", "drawn"}}));
  ASSERT_EQ(answers("drawn").size(), 1u);
  EXPECT_EQ(answers("drawn")[0].message, (Json{{"rendered", true}}));
  exec("checkRenderedContent", Json::array({nullptr, {"nope", "gone"}}));
  ASSERT_EQ(answers("gone").size(), 1u);
  EXPECT_EQ(answers("gone")[0].message["code"], -99);
}

// A web view's whole picture is looked at by a worker: while the worker is busy the
// main thread answers nothing yet, then the answer is as it would be on the spot.
TEST_F(Style, ALargePictureIsLookedAtOffTheMainThread) {
  exec("show", Json::array({"w2", {"none", 0}}));
  advance(0);
  UIView* page = w2_->webEngine()->webview();
  page->setFrame(CGRect{{0, 0}, {400, 600}});
  page->setBackgroundColor(UIColor::whiteColor());
  rt::Ref<UIView> dot = rt::make<UIView>();
  // The dot sits in the last row and column of the 400 by 600 picture, so a scan that stopped
  // early would miss it.
  dot->setFrame(CGRect{{399, 599}, {1, 1}});
  dot->setBackgroundColor(UIColor::blackColor());
  struct Case {
    const char* callback;
    bool drawn;
  };
  for (const Case& c : {Case{"white", false}, Case{"dot", true}}) {
    SCOPED_TRACE(c.callback);
    if (c.drawn) page->addSubview(dot.get());
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    // Parks the worker until the gate opens, so the picture check has to queue behind it. The
    // shared future is copied into the task, which therefore does not depend on this loop's
    // locals.
    LMRCore::runInBackgroud([gate] { gate.wait(); });
    exec("checkRenderedContent", Json::array({nullptr, {"w2", c.callback}}));
    EXPECT_TRUE(answers(c.callback).empty()) << "looked at on the main thread";
    // Opens the gate; the loop must then run, because the worker's result reaches the page through
    // the main thread.
    go.set_value();
    ASSERT_TRUE(t_.loop().runUntil([&] { return !answers(c.callback).empty(); }, kHangBound));
    ASSERT_EQ(answers(c.callback).size(), 1u);
    EXPECT_EQ(answers(c.callback)[0].message, (Json{{"rendered", c.drawn}}));
  }
}

}  // namespace
}  // namespace vor
