// The native-page video element on the core's component framework: its lifecycle and
// default size, the events a page listens to (on later turns, in order), its exported
// methods, its attribute changes, local sources, and the "y-scalable" cover sized to
// the screen in full screen.
#include "plugins/video/KXWXVideoComponent.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/engine/KWPathUtil.h"
#include "core/modules/LMRNativeModule.h"
#include "core/app/LMRCore.h"
#include "core/testing/LMRTestApplication.h"
#include "core/views/KXNativeView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/testing/MediaFixtures.h"
#include "platform/ui/TouchDriver.h"
#include "platform/foundation/URL.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/testing/UIFixture.h"
#include "plugins/video/testing/PlayViewFixture.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

using vor::Json;
using vor::video::testing::ScriptedPlayer;
using vor::video::testing::ScriptedPlayers;
using Strings = std::vector<std::string>;

// Stands in for the application's shell. It only remembers the last full-screen wish:
// wantsFullScreen(true) makes getStatusBarHidden answer true until a later call with false.
class ComponentTestShell : public rt::Object {
  RT_DECLARE(ComponentTestShell)
  bool getStatusBarHidden() { return hidden; }
  void wantsFullScreen(bool on) { hidden = on; }
  bool hidden = false;
};

RT_DEFINE(ComponentTestShell, rt::Object, [](auto& b) {
  b.template method<&ComponentTestShell::getStatusBarHidden>("getStatusBarHidden")
      .template method<&ComponentTestShell::wantsFullScreen>("wantsFullScreen:");
})

class KXWXVideoComponentTest : public ::testing::Test, protected ScriptedPlayers {
 protected:
  // The full-screen mode is static state of LMRCore and outlives a test, so it is cleared before
  // and after each one. A test that stops while in full screen then cannot change how the next one
  // starts.
  KXWXVideoComponentTest() { LMRCore::setFullScreen(false); }
  ~KXWXVideoComponentTest() override {
    // The elements go first, while the application and the event list their sinks write to still
    // exist. Only then is the mode cleared.
    components_.clear();
    LMRCore::setFullScreen(false);
  }

  // An element as the framework makes one: created, its view loaded into the page's
  // view, laid out at `frame` (its default size when empty).
  rt::Ref<KXWXVideoComponent> element(const Json& attributes, const Strings& events = {},
                                      CGRect frame = CGRectMake(0, 0, 320, 180)) {
    // The ref counts the elements made through this helper, so the first in a test is "v0" and the
    // next "v1". The expected event lines rely on that; elements made directly with the registry
    // do not move the count.
    auto c = LMRComponentRegistry::create("video", "v" + std::to_string(components_.size()), Json::object(),
                                          attributes, events, "page1");
    auto video = rt::Ref<KXWXVideoComponent>(rt::cast<KXWXVideoComponent>(c.get()));
    if (!video) return nullptr;
    // Each event is recorded as one line: ref, name and, only when there are any, the parameters
    // as JSON. A pause reads "v0 pause", a change "v0 fullscreenchange {...}".
    video->setEventSink([this](LMRComponent& from, const std::string& name, const Json& params) {
      fired.push_back(from.ref() + " " + name + (params.empty() ? std::string() : " " + params.dump()));
    });
    page()->addSubview(video->view());
    video->setCalculatedFrame(frame);
    components_.push_back(video);
    return video;
  }
  UIView* page() { return t.app()->mainFrame()->webEngine()->webview(); }
  // The player view is dereferenced without a check, so the element must have been laid out, as
  // element() does, before its engine is asked for.
  static ScriptedPlayer* engineOf(KXWXVideoComponent& c) { return ScriptedPlayers::engineOf(*c.videoContext()->videoPlayView()); }
  // Brings an element to the playing state by hand: play() is called first, then the scripted
  // engine is made to report itself prepared, with 30, and playing.
  void playing(KXWXVideoComponent& c) {
    c.play();
    engineOf(c)->publishPrepared(30);
    engineOf(c)->publishState(VLPlaybackStatePlaying);
  }
  // Hands over the recorded events and empties the list. Time updates are dropped for good unless
  // keepTime is set, because how many arrive depends on the clock and would upset exact
  // comparisons.
  Strings take() {
    Strings out;
    for (auto& e : std::exchange(fired, {}))
      if (e.find(" timeupdate") == std::string::npos || keepTime) out.push_back(e);
    return out;
  }
  vor::RunLoop& loop() { return vor::RunLoop::main(); }

  // Declared before the application, whose initializer takes its pointer. Members are built in
  // order and destroyed in reverse, so the shell also outlives the application.
  rt::Ref<ComponentTestShell> shell = rt::make<ComponentTestShell>();
  // Only "video" and "box" are configured. The channel refuses other types by this list, while
  // LMRComponentRegistry::create, called directly, still makes a "div" or a "y-scalable".
  LMRTestApplication t{{{"components", Json::array({"video", "box"})}},
                       "<html><head><title>Native page</title></head></html>",
                       shell.get()};
  Strings fired;
  bool keepTime = false;

 private:
  // Keeps the elements alive for the test; its size also numbers the next ref.
  std::vector<rt::Ref<KXWXVideoComponent>> components_;
};

TEST_F(KXWXVideoComponentTest, TheElementTypeExportsTheTenMethods) {
  EXPECT_EQ(LMRComponentRegistry::classForType("video"), "KXWXVideoComponent");
  EXPECT_EQ(LMRComponentRegistry::exportedMethods("video"),
            (Strings{"play", "pause", "stop", "playbackRate", "seek", "sendDanmu", "requestFullScreen",
                     "exitFullScreen", "hideStatusBar", "showStatusBar"}));
  // The exports share the modules' table, but an element class is no module to call.
  EXPECT_EQ(LMRModuleRegistry::call("native", "KXWXVideoComponent", "play", Json::array(), nullptr),
            "no module KXWXVideoComponent");
}

TEST_F(KXWXVideoComponentTest, LifecycleBuildsOnePlayerAtTheDefaultSize) {
  // An empty rectangle asks for the default size, which the element must write into its own style
  // node as 300 by 225 as well as give to its view.
  auto bare = element(Json::object(), {}, CGRectZero);
  ASSERT_TRUE(bare);
  WXH5VideoPlayView* player = bare->videoContext()->videoPlayView();
  ASSERT_TRUE(player);
  EXPECT_EQ(player->superview().get(), bare->view());
  EXPECT_FALSE(bare->setting()->isShowLoading);  // no attributes: the indicator stays off
  EXPECT_EQ(bare->flexCssNode().styleWidth(), 300);
  EXPECT_EQ(bare->flexCssNode().styleHeight(), 225);
  EXPECT_EQ(bare->view()->frame(), CGRectMake(0, 0, 300, 225));
  bare->setCalculatedFrame(CGRectMake(0, 10, 200, 100));
  EXPECT_EQ(bare->videoContext()->videoPlayView(), player);  // built once
  // The offset of 10 belongs to the container. The player takes the container's bounds, so its own
  // origin stays at 0, 0 and only the size, 200 by 100, follows.
  EXPECT_EQ(player->frame(), CGRectMake(0, 0, 200, 100));
  // Having any attributes turns the loading indicator on, and the text "false" counts as the
  // boolean false.
  auto withAttributes = element({{"src", "https://h.test/a.mp4"}, {"showProgress", "false"}});
  EXPECT_TRUE(withAttributes->setting()->isShowLoading);
  EXPECT_FALSE(withAttributes->setting()->isShowProgress);
  EXPECT_EQ(engineOf(*withAttributes)->contentURL(), "https://h.test/a.mp4");
}

TEST_F(KXWXVideoComponentTest, EventsFireOnlyWhenListenedToAndOnALaterTurn) {
  // An unknown name among the events does no harm. "timeupdate" is listened to as well, but take()
  // hides it until keepTime is set.
  auto video = element({{"src", "https://h.test/a.mp4"}}, {"timeupdate", "pause", "nonsense"});
  playing(*video);
  video->pause();
  EXPECT_TRUE(fired.empty());  // nothing inside the raising call
  loop().runUntilIdle();
  EXPECT_EQ(take(), Strings{"v0 pause"});  // no "play": not listened to
  keepTime = true;
  // The engine has to be playing again after the pause, and the clock has to move, before a time
  // update can be due.
  engineOf(*video)->publishState(VLPlaybackStatePlaying);
  loop().advance(vor::seconds(0.3));
  loop().runUntilIdle();
  Strings times = take();
  ASSERT_FALSE(times.empty());
  // Searching backwards from position 0 makes this a prefix test. The exact time is left open,
  // since only the shape of the event matters here.
  EXPECT_EQ(times.front().rfind("v0 timeupdate {\"detail\":{\"currentTime\":", 0), 0u) << times.front();
  video->removeEvent("timeupdate");
  // The engine is still playing during this second, so silence shows that removing the listener
  // stopped the event and not that there was nothing to report.
  loop().advance(vor::seconds(1));
  loop().runUntilIdle();
  EXPECT_EQ(take(), Strings{});
}

TEST_F(KXWXVideoComponentTest, ExportedMethodsTable) {
  // One call on a playing element and the exact engine calls it may cause. An empty list means the
  // argument is ignored: -1, an object or no argument at all never reaches the engine as a seek,
  // while the text "7" does, as 7.
  struct Case {
    const char* method;
    Json args;
    Strings engineCalls;  // after the engine is playing
  } cases[] = {
      {"seek", Json::array({5}), {"seek 5"}},
      {"seek", Json::array({"7"}), {"seek 7"}},
      {"seek", Json::array({-1}), {}},
      // A text reads as the core reads texts: "soon" is 0.
      {"seek", Json::array({"soon"}), {"seek 0"}},
      {"seek", Json::array({Json::object()}), {}},
      {"seek", Json::array(), {}},
      {"pause", Json::array(), {"pause"}},
      {"stop", Json::array(), {"shutdown"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
    // A fresh element for each row, because "stop" shuts its engine down and would spoil the rows
    // after it.
    auto video = element({{"src", "https://h.test/a.mp4"}});
    playing(*video);
    ScriptedPlayer* engine = engineOf(*video);
    // Throws away the calls made while starting playback, so that only those of the tested method
    // are compared.
    engine->takeCalls();
    // The result tells whether the method is exported, not whether it had an effect: it is true
    // for the ignored seeks too, and false below for "destroy".
    EXPECT_TRUE(LMRComponentRegistry::callMethod(*video, c.method, c.args));
    EXPECT_EQ(engine->takeCalls(), c.engineCalls);
  }
  auto video = element({{"src", "https://h.test/a.mp4"}});
  EXPECT_FALSE(LMRComponentRegistry::callMethod(*video, "destroy", Json::array()));
  // Rates: negative or unreadable ones are ignored.
  for (const Json& rate : {Json(-0.5), Json::array(), Json(1.5), Json(-1)}) {
    // The order matters. -0.5 and the array come before the one good rate and -1 after it, so a
    // final 1.5 shows that a bad rate leaves the earlier one standing instead of resetting it.
    LMRComponentRegistry::callMethod(*video, "playbackRate", Json::array({rate}));
  }
  EXPECT_FLOAT_EQ(engineOf(*video)->playbackRate(), 1.5f);
}

TEST_F(KXWXVideoComponentTest, FullScreenEventsDirectionAndTheCoverChild) {
  // Full screen puts the player on the key window.
  auto window = rt::make<UIWindow>();
  window->makeKeyAndVisible();
  auto video = element({{"src", "https://h.test/a.mp4"}},
                       {"fullscreenchange", "controlstoggle", "click", "fullscreenclick"});
  auto plain = LMRComponentRegistry::create("div", "d1", Json::object(), Json::object(), {}, "page1");
  auto cover1 = LMRComponentRegistry::create("y-scalable", "c1", Json::object(), Json::object(), {}, "page1");
  auto cover2 = LMRComponentRegistry::create("y-scalable", "c2", Json::object(), Json::object(), {}, "page1");
  video->insertSubview(plain.get(), 0);
  EXPECT_FALSE(plain->view()->superview());  // another type is not shown
  video->insertSubview(cover1.get(), 0);
  // The size is changed between the two covers so that the sizes can be told apart: 320 by 180
  // when the first is inserted, 300 by 150 when the second is. The second insertion must record
  // 300 by 150.
  video->setCalculatedFrame(CGRectMake(0, 0, 300, 150));
  video->insertSubview(cover2.get(), 0);  // the last one is the cover
  EXPECT_EQ(video->subCoverView(), cover2.get());
  EXPECT_EQ(video->initViewSize(), CGSizeMake(300, 150));
  video->setCalculatedFrame(CGRectMake(0, 0, 320, 180));  // resized since: restored to the size at insertion

  const CGRect screen = UIScreen::mainScreen()->bounds();
  // Sorting the sides keeps the expectation independent of which way the screen is turned at the
  // moment.
  const double shortSide = std::min(screen.size.width, screen.size.height);
  const double longSide = std::max(screen.size.width, screen.size.height);
  // No direction: 2, landscape: long by short at once.
  EXPECT_TRUE(LMRComponentRegistry::callMethod(*video, "requestFullScreen", Json::array({Json::object()})));
  EXPECT_EQ(cover2->flexCssNode().styleWidth(), static_cast<float>(longSide));
  EXPECT_EQ(cover2->flexCssNode().styleHeight(), static_cast<float>(shortSide));
  // The style alone moves nothing; the node must also be marked dirty for its layout to be worked
  // out again.
  EXPECT_TRUE(cover2->flexCssNode().isDirty());
  // The cover that was replaced is left alone, so its style keeps a width of 0.
  EXPECT_EQ(cover1->flexCssNode().styleWidth(), 0);
  // The cover was checked before the loop ran because it is sized inside the call. The events are
  // queued on the main queue, so the clock moves and the queue is drained before they are read.
  loop().advance(vor::seconds(0.31));
  loop().runUntilIdle();
  Strings entered = take();
  ASSERT_GE(entered.size(), 3u);
  EXPECT_EQ(entered[0], R"(v0 controlstoggle {"detail":{"show":true}})");
  EXPECT_EQ(entered[1], R"(v0 controlstoggle {"detail":{"show":true}})");
  // The direction 2 of the request is not the number this text is made from. The context gets an
  // interface orientation and calls 1 and 2 vertical, any other horizontal.
  EXPECT_EQ(entered.back(), R"(v0 fullscreenchange {"detail":{"fullScreen":true,"direction":"horizontal"}})");
  EXPECT_TRUE(LMRCore::isFullScreen());
  // A tap in full screen: "click", then "fullscreenclick".
  WXH5VideoPlayView* player = video->videoContext()->videoPlayView();
  ASSERT_TRUE(player->window());
  // In full screen the player hangs directly on its window and no longer in the element's
  // container.
  EXPECT_EQ(player->superview().get(), player->window().get());
  vor::TouchDriver finger(player->window().get());
  finger.tap(player, CGPointMake(100, 60));
  loop().advance(vor::seconds(0.5));
  loop().runUntilIdle();
  // A tap may also toggle the controls, so only the two click events are kept, with their details
  // cut off at the brace. "click" carries no details and stays whole.
  Strings tapped;
  for (auto& e : take())
    if (e.rfind("v0 click", 0) == 0 || e.rfind("v0 fullscreenclick", 0) == 0) tapped.push_back(e.substr(0, e.find(" {")));
  EXPECT_EQ(tapped, (Strings{"v0 click", "v0 fullscreenclick"}));

  LMRComponentRegistry::callMethod(*video, "exitFullScreen", Json::array());
  // Checked before the loop runs: leaving restores the cover inside the call, to the 300 by 150
  // recorded at insertion and not to the present 320 by 180.
  EXPECT_EQ(cover2->flexCssNode().styleWidth(), 300);
  EXPECT_EQ(cover2->flexCssNode().styleHeight(), 150);
  EXPECT_FALSE(LMRCore::isFullScreen());
  // The player is back in the element's container and the container back in the page, so both
  // moves made for full screen are undone.
  EXPECT_EQ(player->superview().get(), video->view());
  EXPECT_EQ(video->view()->superview().get(), page());
  loop().advance(vor::seconds(0.31));
  loop().runUntilIdle();
  Strings left = take();
  ASSERT_FALSE(left.empty());
  // Leaving reports "vertical" whatever the orientation was, because the context builds this event
  // with a fixed orientation of 1.
  EXPECT_EQ(left.front(), R"(v0 fullscreenchange {"detail":{"fullScreen":false,"direction":"vertical"}})");

  // Leaving when not in full screen still reports it.
  LMRComponentRegistry::callMethod(*video, "exitFullScreen", Json::array());
  loop().runUntilIdle();
  Strings again = take();
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back(), R"(v0 fullscreenchange {"detail":{"fullScreen":false,"direction":"vertical"}})");
  window->setHidden(true);
}

TEST_F(KXWXVideoComponentTest, AttributeChangesAndLocalSources) {
  auto doc = KWPathUtil::h5Path2SysPath("_doc/", std::string());
  ASSERT_TRUE(doc);
  std::filesystem::create_directories(*doc);
  const std::string file = KWPathUtil::standardizingPath(*doc + "/my clip.mp4");
  // One byte is enough, as the conversion looks at where the path leads and what kind of file it
  // is, not at the video in it.
  std::ofstream(file) << "x";
  const std::string fileURL = vor::URL::fileURLWithPath(file).toString();
  ASSERT_NE(fileURL.find("my%20clip.mp4"), std::string::npos);

  // The web-page player's read gate: nothing outside the sandbox, nothing that blocks.
  const std::string fifo = KWPathUtil::standardizingPath(*doc + "/pipe.mp4");
  // Nothing ever writes to this pipe, so opening it for reading the plain way would hang. It lies
  // inside the sandbox, which leaves its kind as the only reason to refuse it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  vor::TempDir elsewhere;
  const std::string outside = elsewhere / "outside.mp4";
  std::ofstream(outside) << "x";
  // An empty result means the source is refused. A missing file in the sandbox still gets an
  // address, while a path outside is refused in each spelling: plain, as a file address or by
  // climbing with "..". The "concat:" list is refused even though both its files are allowed.
  struct Case {
    std::string src;
    std::string converted;
  } cases[] = {
      {"_doc/my clip.mp4", fileURL},
      {"_doc/missing.mp4", vor::URL::fileURLWithPath(KWPathUtil::standardizingPath(*doc + "/missing.mp4")).toString()},
      {"https://h.test/a.mp4", "https://h.test/a.mp4"},
      {"rtmp://h.test/live", "rtmp://h.test/live"},
      {outside, ""},
      {"file://" + outside, ""},
      {"../../../../../../../../.." + outside, ""},
      {"/etc/hostname", ""},
      {"_doc/pipe.mp4", ""},
      {"concat:" + file + "|" + file, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(KXWXVideoComponent::convertVideoUrlString(c.src), c.converted);
  }
  // Created from a local file: the engine gets the file address escaped once.
  auto video = element({{"src", "_doc/my clip.mp4"}, {"enableDanmu", true}});
  // The space must arrive as %20. Escaping the address a second time would make it %2520 and name
  // a file that does not exist.
  EXPECT_EQ(engineOf(*video)->contentURL(), fileURL);

  // Changes: keys exactly as given, "direction" through its rule, a list of danmaku.
  video->updateAttributes({{"muted", "true"}, {"Src", "https://h.test/b.mp4"}, {"direction", 90}});
  EXPECT_TRUE(video->setting()->isMuted);
  EXPECT_EQ(video->setting()->direction, 1);
  EXPECT_EQ(engineOf(*video)->contentURL(), fileURL);
  video->updateAttributes({{"src", "https://h.test/b.mp4"}});
  EXPECT_EQ(engineOf(*video)->contentURL(), "https://h.test/b.mp4");
  video->updateAttributes({{"danmuList", Json::array({{{"text", "hi"}, {"time", 1}}, {{"text", "yo"}, {"time", 2}}})}});
  EXPECT_EQ(video->videoContext()->videoPlayView()->dumaCount(), 2u);
  // A value that is not a list empties the danmaku, from 2 to 0, instead of being ignored.
  video->updateAttributes({{"danmuList", "none"}});
  EXPECT_EQ(video->videoContext()->videoPlayView()->dumaCount(), 0u);
  // A changed poster is read from the sandbox only, like the one given at creation.
  video->updateAttributes({{"poster", "_doc/cover.png"}});
  EXPECT_EQ(video->setting()->poster, KWPathUtil::standardizingPath(*doc + "/cover.png"));
  // A refused poster keeps the previous one; it does not clear it.
  video->updateAttributes({{"poster", outside}});
  EXPECT_EQ(video->setting()->poster, KWPathUtil::standardizingPath(*doc + "/cover.png"));
  // The pipe in particular must go: mkfifo fails on an existing name, so one left behind would
  // stop the next run in the same folder.
  std::filesystem::remove(file);
  std::filesystem::remove(fifo);
}

// The page's side: element lines through the channel's door, a generated clip on the
// real engine, and the events the page listens to coming back as lines.
TEST_F(KXWXVideoComponentTest, APageEmbedsTheElementThroughTheChannelAndHearsWhatItListensTo) {
  // Takes away the scripted engine. This must come before the element is made, since its player is
  // built with whatever engine is in force then.
  H5VideoPlayView::setEngineFactoryForTesting(nullptr);
  VLPlayer::setLogLevel(-8);
  auto window = rt::make<UIWindow>();
  window->makeKeyAndVisible();
  const std::string clip = vor::media::testing::fixture("video_only.mp4");
  ASSERT_FALSE(clip.empty());
  auto doc = KWPathUtil::h5Path2SysPath("_doc/", std::string());
  ASSERT_TRUE(doc);
  std::filesystem::create_directories(*doc);
  // A space in the name: the file address is escaped once, and plays.
  std::filesystem::copy_file(clip, KWPathUtil::standardizingPath(*doc + "/clip one.mp4"),
                             std::filesystem::copy_options::overwrite_existing);

  // A shared pointer with an empty owner: it points at the test's sink but never deletes it, so it
  // may be used only while the application fixture lives.
  auto sink = std::shared_ptr<LMRPageSink>(std::shared_ptr<void>(), &t.sink());
  // Sends one line as the page would. No value means it was carried out; otherwise the result is
  // the text of the refusal.
  auto line = [&](const Json& l) { return LMRModuleRegistry::handleChannelLine(t.app(), l, sink); };
  // A method does not create its element: before the line that makes v1, even a valid "play" is
  // refused.
  EXPECT_EQ(line({{"page", "clip"}, {"element", "video"}, {"ref", "v1"}, {"method", "play"}}), "no element v1");
  EXPECT_EQ(line({{"page", "clip"}, {"element", "map"}, {"ref", "m1"}}),
            "the application does not configure the element map");
  ASSERT_EQ(line({{"page", "clip"},
                  {"element", "video"},
                  {"ref", "v1"},
                  {"attributes", {{"src", "_doc/clip one.mp4"}}},
                  {"styles", {{"left", 10}, {"top", 40}, {"width", 200}, {"height", 120}}},
                  {"events", Json::array({"play", "ended"})}}),
            std::nullopt);
  auto video = LMRComponentRegistry::element("clip", "v1");
  ASSERT_TRUE(video);
  EXPECT_EQ(video->view()->frame(), CGRectMake(10, 40, 200, 120));
  EXPECT_EQ(video->view()->superview().get(), window.get());
  // An event can be added after the element exists, and must then be heard like those listed at
  // creation.
  EXPECT_EQ(line({{"page", "clip"}, {"element", "video"}, {"ref", "v1"}, {"addEvent", "timeupdate"}}), std::nullopt);
  EXPECT_EQ(line({{"page", "clip"}, {"element", "video"}, {"ref", "v1"}, {"method", "fly"}}),
            "the element video has no method fly");
  ASSERT_EQ(line({{"page", "clip"}, {"element", "video"}, {"ref", "v1"}, {"method", "play"}}), std::nullopt);

  // The names of the events sent to v1, in the order they arrived. Notices without that ref are
  // left out.
  auto events = [&] {
    Strings out;
    for (const auto& n : t.sink().notices())
      if (n.value("ref", "") == "v1") out.push_back(n.value("event", ""));
    return out;
  };
  auto heard = [&](const std::string& e) {
    Strings all = events();
    return std::find(all.begin(), all.end(), e) != all.end();
  };
  // The bound is measured in real time, because the decoding is real work on other threads and
  // moving the loop's clock does not hurry it.
  const auto limit = std::chrono::steady_clock::now() + kHangBound;
  while (!heard("ended") && std::chrono::steady_clock::now() < limit) {
    // Each round waits up to 0.05 s for the engine's own work, then moves the loop's clock by 0.25
    // s so that timed work such as the time updates falls due.
    loop().runUntil([&] { return heard("ended"); }, vor::seconds(0.05));
    loop().advance(vor::seconds(0.25));
  }
  Strings all = events();
  ASSERT_TRUE(heard("ended")) << ::testing::PrintToString(all);
  EXPECT_EQ(all.front(), "play");
  EXPECT_TRUE(heard("timeupdate"));
  // The list may hold nothing beyond what was asked for: "pause" or "waiting" here would mean an
  // event got out without a listener.
  for (const auto& e : all) EXPECT_TRUE(e == "play" || e == "timeupdate" || e == "ended") << e;
  for (const auto& n : t.sink().notices()) {
    if (n.value("event", "") != "timeupdate") continue;
    EXPECT_EQ(n["webview"], "clip");
    EXPECT_EQ(n["element"], "video");
    // The clip lasts 2 s, and the context caps the current time at the duration, so even the last
    // update may not pass 2.0.
    EXPECT_LE(n["params"]["detail"]["currentTime"].get<double>(), 2.0);
    EXPECT_EQ(n["params"]["detail"]["duration"].get<double>(), 2.0);
  }
  EXPECT_EQ(line({{"page", "clip"}, {"element", "video"}, {"ref", "v1"}, {"remove", true}}), std::nullopt);
  EXPECT_FALSE(LMRComponentRegistry::element("clip", "v1"));
  window->setHidden(true);
}

// Elements and their players count per application, with web pages' players; a page's
// sizes are capped as native views' are.
TEST_F(KXWXVideoComponentTest, ElementsAndTheirPlayersAreBoundedPerApplication) {
  auto window = rt::make<UIWindow>();
  window->makeKeyAndVisible();
  auto sink = std::shared_ptr<LMRPageSink>(std::shared_ptr<void>(), &t.sink());
  auto embed = [&](const char* type, const std::string& ref, Json styles = Json::object()) {
    return LMRModuleRegistry::handleChannelLine(t.app(),
        {{"page", "p"}, {"element", type}, {"ref", ref}, {"styles", std::move(styles)}}, sink);
  };
  // Web pages hold all places but one.
  std::vector<LMRAppContext::PlayerSlot> held;
  // With a limit of 16 this takes 15 places, leaving exactly one for an element. Each slot holds
  // its place until it is destroyed.
  for (size_t i = 0; i + 1 < LMRAppContext::kMaxVideoPlayers; ++i)
    held.push_back(t.app()->reservePlayer(LMRAppContext::PlayerKind::Video, "a web page's player").value());
  // Both sides are far beyond the largest allowed, so the result must equal what a native view of
  // kMaxSide by kMaxSide is capped to.
  ASSERT_EQ(embed("video", "v1", {{"width", 1e12}, {"height", 5e10}}), std::nullopt);
  EXPECT_EQ(LMRComponentRegistry::element("p", "v1")->view()->frame().size,
            KXNativeView::cappedSize({KXNativeView::kMaxSide, KXNativeView::kMaxSide}));
  EXPECT_EQ(embed("video", "v2"), "the video element v2 is not made: 16 video players are open, the most an "
                                  "application may have; close one first");
  // A refused element leaves nothing behind under its ref, which is why the same ref can be used
  // again below.
  EXPECT_FALSE(LMRComponentRegistry::element("p", "v2"));
  // Dropping one slot leaves 14 held; with v1 that makes 15, so v2 takes the sixteenth place.
  held.pop_back();
  EXPECT_EQ(embed("video", "v2"), std::nullopt);
  // Removing an element gives its place back.
  ASSERT_EQ(LMRModuleRegistry::handleChannelLine(t.app(), {{"page", "p"}, {"element", "video"}, {"ref", "v1"}, {"remove", true}},
                                                 sink),
            std::nullopt);
  // After v1 has gone, 14 held places and v2 remain: 15, one below the limit.
  EXPECT_EQ(t.app()->playerCount(LMRAppContext::PlayerKind::Video), LMRAppContext::kMaxVideoPlayers - 1);

  // Elements of every kind: the bound's worth, then one more is refused.
  LMRModuleRegistry::destroyAllPages();
  // Boxes need no video player, so the bound reached here is the one on elements, 1024, and not
  // the one on players.
  for (size_t i = 0; i < LMRComponentRegistry::kMaxElements; ++i)
    ASSERT_EQ(embed("box", "b" + std::to_string(i)), std::nullopt) << i;
  EXPECT_EQ(embed("box", "one-more"),
            "the element one-more is not made: 1024 elements are open, the most an application may have; remove one "
            "first");
  LMRModuleRegistry::destroyAllPages();
  window->setHidden(true);
}

// A page that only embeds elements (it never called a module) still loses them when it
// goes, and every page's go when the program ends.
TEST_F(KXWXVideoComponentTest, APagesElementsGoWithThePage) {
  auto window = rt::make<UIWindow>();
  window->makeKeyAndVisible();
  auto sink = std::shared_ptr<LMRPageSink>(std::shared_ptr<void>(), &t.sink());
  // The three pages use the same ref on purpose: an element is found by page and ref together, so
  // removing one page's v1 must not touch the others.
  auto embed = [&](const char* page) {
    return LMRModuleRegistry::handleChannelLine(t.app(),
        {{"page", page}, {"element", "video"}, {"ref", "v1"}, {"styles", {{"width", 100}, {"height", 60}}}}, sink);
  };
  ASSERT_EQ(embed("one"), std::nullopt);
  ASSERT_EQ(embed("two"), std::nullopt);
  ASSERT_EQ(embed("three"), std::nullopt);
  // This reference keeps the element alive past its page, so the test can see that its view was
  // really taken off the screen and not merely that the lookup fails.
  auto first = LMRComponentRegistry::element("one", "v1");
  ASSERT_TRUE(first);
  LMRModuleRegistry::destroyPage("one");
  EXPECT_FALSE(LMRComponentRegistry::element("one", "v1"));
  EXPECT_FALSE(first->view()->superview());
  EXPECT_TRUE(LMRComponentRegistry::element("two", "v1"));
  LMRModuleRegistry::destroyAllPages();
  EXPECT_FALSE(LMRComponentRegistry::element("two", "v1"));
  EXPECT_FALSE(LMRComponentRegistry::element("three", "v1"));
  window->setHidden(true);
}

}  // namespace
