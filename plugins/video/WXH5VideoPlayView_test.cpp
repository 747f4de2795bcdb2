// The native-page player: its settings' keys, its runtime options with the framework's
// boolean conversion, its sources, its quiet pause around the application's
// inactivity, its teardown, its pending seek, its gestures and its full-screen
// sequence, each against a scripted engine.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/app/LMRCore.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "plugins/video/H5VideoVolumeView.h"
#include "plugins/video/WXH5VideoPlayView.h"
#include "plugins/video/testing/PlayViewFixture.h"

namespace {

using vor::video::testing::PlayViewFixture;
using vor::video::testing::ScriptedPlayer;
using Strings = std::vector<std::string>;

// Records the reports; leaving full screen puts the view back into `container` and
// answers `index`, as the component's context does.
class WXOwner : public rt::Object, public WXH5VideoPlayViewDelegate {
 public:
  // Reports in order of arrival, under short names picked here, so that a test can compare a whole
  // sequence at once.
  Strings events;
  rt::Ref<UIView> container;
  // The place answered on leaving full screen; the full-screen test sets 1 and expects its
  // container there among the parent's children.
  int64_t index = 0;
  // Empties the list, so a call returns just what came since the last one. The "time " entries are
  // left out because periodic position reports would break exact comparisons.
  Strings take() {
    Strings out;
    for (auto& e : std::exchange(events, {}))
      if (e.rfind("time ", 0) != 0) out.push_back(e);
    return out;
  }

  void playerViewEnterFullScreen(H5VideoPlayView*, int64_t o) override {
    events.push_back("enter " + std::to_string(o));
  }
  int64_t playerViewExitFullScreenAt(H5VideoPlayView* view) override {
    events.push_back("exit");
    // The view goes back before the method returns, so the caller already finds it in its old
    // container when it uses the index.
    if (container) container->addSubview(view);
    return index;
  }
  void clickEvent() override { events.push_back("click"); }
  // The word "now" keeps this report apart from the plain "enter", which the full-screen test
  // expects after the 0.3 s have passed.
  void playerViewEnterFullScreenNoDelay(H5VideoPlayView*, int64_t o) override {
    events.push_back("enter now " + std::to_string(o));
  }
  void playerViewExitFullScreenNoDelay(H5VideoPlayView*, int64_t o) override {
    events.push_back("exit now " + std::to_string(o));
  }
  void playerViewPlay(H5VideoPlayView*) override { events.push_back("play"); }
  void playerViewPause(H5VideoPlayView*) override { events.push_back("pause"); }
  void playerViewBuffering(H5VideoPlayView*) override { events.push_back("waiting"); }
  void playerViewTimeUpdateTotal(H5VideoPlayView*, float, float) override { events.push_back("time "); }
  void clickFullScreenEvent(const vor::Json&) override { events.push_back("fullscreenclick"); }
  void controlstoggleEvent(const vor::Json& d) override {
    events.push_back(d["detail"]["show"].get<bool>() ? "bars shown" : "bars hidden");
  }
};

class WXH5VideoPlayViewTest : public PlayViewFixture {
 protected:
  WXH5VideoPlayViewTest() {
    // The core has to be running before the tests use it: the full-screen test reads its settings
    // and its screen lock through `LMRCore::Instance()`. The destructor ends it again, so the next
    // test starts with a new one.
    LMRCore::initEngineWihtOptions(vor::Json::object(), 0, nullptr);
    window_ = makeKeyWindow(nullptr);
  }
  ~WXH5VideoPlayViewTest() override { LMRCore::destoryEngine(); }

  // A 320 × 180 native-page player built as its context builds one.
  rt::Ref<WXH5VideoPlayView> makeWX(const std::string& options = R"({"src": "file:///v.mp4"})") {
    vor::Json o = vor::Json::parse(options);
    auto view = rt::make<WXH5VideoPlayView>();
    // The delegate is set before the build so that reports made while building reach the owner
    // too; the autoplay test relies on this when it expects none.
    view->setDelegate(wxOwner.get());
    view->creatWithFrame(CGRectMake(0, 0, 320, 180), WXH5VideoPlaySetting::settingWithOptions(&o));
    view->layoutIfNeeded();
    return view;
  }
  // Brings a view to steady playback: the scripted engine does nothing by itself, so it is told to
  // publish first that it is prepared and then that it plays. The engine calls and owner reports
  // of this start are thrown away, leaving a test to compare just what it causes afterwards.
  void playing(WXH5VideoPlayView& view, double duration = 100) {
    view.play();
    engineOf(view)->publishPrepared(duration);
    engineOf(view)->publishState(VLPlaybackStatePlaying);
    engineOf(view)->takeCalls();
    wxOwner->take();
  }
  static void post(const char* name) { vor::NotificationCenter::defaultCenter().post(name); }

  // The views are given a bare pointer to this owner, so the fixture holds the reference for the
  // whole test.
  rt::Ref<WXOwner> wxOwner = rt::make<WXOwner>();
  rt::Ref<UIWindow> window_;
};

// The loading column tells empty options from filled ones: null, [] and {} keep the constructor's
// false, while an object with some key, even one unknown here, reads true unless "showLoading"
// says otherwise.
TEST_F(WXH5VideoPlayViewTest, SettingsReadCamelCaseKeysOnly) {
  struct Case {
    const char* options;
    bool loading, progress;
    // The fit is kept as a number: "cover" reads as 2 here and "fill" as 1 in the runtime table,
    // with 0 when the key is absent or dashed.
    int64_t fit;
    bool positioned;
    float initialTime;
  } cases[] = {
      {"null", false, true, 0, false, 0},
      {"[]", false, true, 0, false, 0},
      {"{}", false, true, 0, false, 0},
      {R"({"src": "x"})", true, true, 0, false, 0},
      {R"({"showLoading": false})", false, true, 0, false, 0},
      {R"({"showProgress": false, "initialTime": 3.5})", true, false, 0, false, 3.5f},
      // The web page's keys mean nothing here.
      {R"({"show-progress": false, "initial-time": 3, "show-loading": false})", true, true, 0, false, 0},
      {R"({"objectFit": "cover"})", true, true, 2, false, 0},
      {R"({"object-fit": "cover"})", true, true, 0, false, 0},
      {R"({"position": "absolute"})", true, true, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    vor::Json o = vor::Json::parse(c.options);
    auto s = WXH5VideoPlaySetting::settingWithOptions(&o);
    EXPECT_EQ(s->isShowLoading, c.loading);
    EXPECT_EQ(s->isShowProgress, c.progress);
    EXPECT_EQ(s->objectFit, c.fit);
    // The last row does give a "position", yet none may be read: the key looked up for it starts
    // with a zero byte and so differs from the plain word.
    EXPECT_EQ(s->position.has_value(), c.positioned);
    EXPECT_FLOAT_EQ(s->initialTime, c.initialTime);
  }
}

// Texts are converted by meaning, so "0" and "no" switch off while "yes" and "TRUE" switch on.
// Values of an unfit kind, such as an object for "muted" or null for "duration", leave the setting
// as it was. Dashed keys change nothing: "show-progress" leaves the slider visible and
// "object-fit" leaves the fit at 0.
TEST_F(WXH5VideoPlayViewTest, RuntimeOptionsTable) {
  struct Case {
    const char* key;
    const char* value;
    std::function<void(WXH5VideoPlayView&)> check;
  } cases[] = {
      {"muted", R"("true")",
       [](WXH5VideoPlayView& v) {
         EXPECT_TRUE(v.setting()->isMuted);
         // The setting alone would not prove silence, so the engine's volume is checked as well.
         EXPECT_EQ(engineOf(v)->playbackVolume(), 0);
       }},
      {"muted", R"("false")", [](WXH5VideoPlayView& v) { EXPECT_FALSE(v.setting()->isMuted); }},
      {"muted", R"({"on": true})", [](WXH5VideoPlayView& v) { EXPECT_FALSE(v.setting()->isMuted); }},
      {"showProgress", R"("0")", [](WXH5VideoPlayView& v) { EXPECT_TRUE(v.slider()->isHidden()); }},
      {"showProgress", "0", [](WXH5VideoPlayView& v) { EXPECT_TRUE(v.slider()->isHidden()); }},
      {"show-progress", "0", [](WXH5VideoPlayView& v) { EXPECT_FALSE(v.slider()->isHidden()); }},
      {"controls", R"("no")", [](WXH5VideoPlayView& v) { EXPECT_TRUE(v.bottomBarBackView()->isHidden()); }},
      {"loop", R"("yes")", [](WXH5VideoPlayView& v) { EXPECT_TRUE(v.setting()->isLoop); }},
      {"duration", "12.7",
       [](WXH5VideoPlayView& v) {
         EXPECT_FLOAT_EQ(v.setting()->duration, 12.7f);
         // The label drops the fraction that the setting keeps: 12.7 becomes 12 whole seconds,
         // written "00:12".
         EXPECT_EQ(v.durationLabel()->text(), "00:12");
       }},
      {"duration", R"("12.7")", [](WXH5VideoPlayView& v) { EXPECT_FLOAT_EQ(v.setting()->duration, 12.7f); }},
      {"duration", "null", [](WXH5VideoPlayView& v) { EXPECT_FLOAT_EQ(v.setting()->duration, 0); }},
      {"direction", R"("1")", [](WXH5VideoPlayView& v) { EXPECT_EQ(v.setting()->direction, 1); }},
      {"initialTime", R"("4.5")", [](WXH5VideoPlayView& v) { EXPECT_FLOAT_EQ(v.setting()->initialTime, 4.5f); }},
      // Any kind: the framework's conversion decides.
      {"showLoading", "{}", [](WXH5VideoPlayView& v) { EXPECT_FALSE(v.setting()->isShowLoading); }},
      {"enablePlayGesture", R"("TRUE")", [](WXH5VideoPlayView& v) { EXPECT_TRUE(v.setting()->enablePlayGesture); }},
      {"objectFit", R"("fill")", [](WXH5VideoPlayView& v) { EXPECT_EQ(v.setting()->objectFit, 1); }},
      {"object-fit", R"("fill")", [](WXH5VideoPlayView& v) { EXPECT_EQ(v.setting()->objectFit, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    // Loading starts switched on, so that the "showLoading" row with {} has something to switch
    // off. A new view for each row keeps one option from hiding the effect of another.
    auto view = makeWX(R"({"src": "file:///v.mp4", "showLoading": true})");
    view->setControlValue(vor::Json::parse(c.value), c.key);
    c.check(*view);
    view->destroy();
  }
}

// A raw space becomes %20, while an existing %20 stays as it is instead of turning into %2520.
// Pages can therefore give an address in either form.
TEST_F(WXH5VideoPlayViewTest, SourcesAreEncodedOnceAndTheEngineViewFollowsBySize) {
  struct Case {
    const char* src;
    const char* engineURL;
  } cases[] = {
      // A local file the component turned into a file address keeps its escapes.
      {"file:///data/my%20clip.mp4", "file:///data/my%20clip.mp4"},
      {"http://h.test/a b.mp4", "http://h.test/a%20b.mp4"},
      {"https://h.test/%E4%BD%A0.mp4", "https://h.test/%E4%BD%A0.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto view = makeWX(vor::Json{{"src", c.src}}.dump());
    EXPECT_EQ(engineOf(*view)->contentURL(), c.engineURL);
    UIView* render = engineOf(*view)->view().get();
    EXPECT_NE(render->autoresizingMask() & UIViewAutoresizingFlexibleWidth, 0u);
    EXPECT_NE(render->autoresizingMask() & UIViewAutoresizingFlexibleHeight, 0u);
    // Changing the player's frame must carry the engine's view along from 320 × 180 to 200 × 100.
    // No `layoutIfNeeded` follows, so the new size has to be there at once.
    view->setFrame(CGRectMake(0, 0, 200, 100));
    EXPECT_EQ(render->frame(), CGRectMake(0, 0, 200, 100));
    view->destroy();
  }
}

TEST_F(WXH5VideoPlayViewTest, AutoplayStartsWhenTheViewChangesSuperview) {
  auto view = makeWX(R"({"src": "file:///v.mp4", "autoplay": true})");
  // Built with autoplay on but still without a superview: nothing may start yet.
  EXPECT_EQ(wxOwner->take(), Strings{});
  auto container = rt::make<UIView>(CGRectMake(0, 0, 320, 180));
  // Joining the container calls `didMoveToSuperview`, which is what tries autoplay on a built
  // view.
  container->addSubview(view.get());
  EXPECT_EQ(wxOwner->take(), Strings{"play"});
  view->removeFromSuperview();
  container->addSubview(view.get());
  EXPECT_EQ(wxOwner->take(), Strings{});  // once started, later moves do nothing
  view->destroy();
}

TEST_F(WXH5VideoPlayViewTest, TheApplicationsInactivityPausesAndResumesTheEngineQuietly) {
  auto view = makeWX();
  playing(*view);
  post(UIApplicationWillResignActiveNotification);
  EXPECT_EQ(engineOf(*view)->takeCalls(), Strings{"pause"});
  // The button stays on although the engine was paused. Together with the empty list of reports at
  // the end, this shows that the page is not told about the interruption.
  EXPECT_TRUE(view->playAndPauseButton()->isOn());
  post(UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(engineOf(*view)->takeCalls(), Strings{"play"});
  EXPECT_TRUE(view->isPlaying());
  EXPECT_EQ(wxOwner->take(), Strings{});
  view->destroy();
}

TEST_F(WXH5VideoPlayViewTest, EachRebuildObservesItsEngineOnce) {
  auto view = makeWX();
  for (int i = 0; i < 3; ++i) {
    view->stop();
    view->play();
  }
  wxOwner->take();
  // One engine comes from the build and one from each of the three rounds of stop and play, which
  // makes four.
  ASSERT_EQ(engines.size(), 4u);
  for (size_t i = 0; i < 3; ++i) engines[i]->publishLoad(4);  // old engines: heard by nobody
  EXPECT_EQ(wxOwner->take(), Strings{});
  // The same load report from the current engine must be heard exactly once; a second "waiting"
  // would mean that rebuilding had stacked up observers.
  engineOf(*view)->publishLoad(4);
  EXPECT_EQ(wxOwner->take(), Strings{"waiting"});
  view->destroy();
  EXPECT_FALSE(view->isPeriodicUpdateRunning());
}

// A seek asked for before the engine plays has to be carried out when it reports playing. Both
// ways into that state are tried, before the first play and during a pause, along with a stream,
// where the seek is dropped.
TEST_F(WXH5VideoPlayViewTest, PendingSeekTable) {
  struct Case {
    const char* src;
    bool seekFirst;  // before the first play, else while paused
    Strings seeks;   // at once, inside the playing report
  } cases[] = {
      {"file:///v.mp4", true, {"seek 5"}},
      {"file:///v.mp4", false, {"seek 5"}},
      // A stream never carries a pending seek out.
      {"rtmp://live.test/s", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    auto view = makeWX(vor::Json{{"src", c.src}}.dump());
    if (c.seekFirst) {
      view->seek(5);
      view->play();
      engineOf(*view)->publishPrepared(30);
    } else {
      playing(*view, 30);
      engineOf(*view)->publishState(VLPlaybackStatePaused);
      view->seek(5);
    }
    // Calls made up to here are discarded, so a "seek 5" found below can only come from the
    // playing report.
    engineOf(*view)->takeCalls();
    engineOf(*view)->publishState(VLPlaybackStatePlaying);
    Strings seeks;
    for (auto& call : engineOf(*view)->takeCalls())
      if (call.rfind("seek", 0) == 0) seeks.push_back(call);
    EXPECT_EQ(seeks, c.seeks);
    // Running the loop dry brings out work that was put off; a seek showing up now would be a
    // repeat, or a late one for the stream.
    loop().runUntilIdle();
    for (auto& call : engineOf(*view)->takeCalls()) EXPECT_NE(call.rfind("seek", 0), 0u) << call;
    view->destroy();
  }
}

TEST_F(WXH5VideoPlayViewTest, ATapReportsTheClickFirstAndGesturesAreExclusive) {
  auto view = makeWX();
  // The touch driver works through the window, so the player has to be inside it before the tap.
  window_->addSubview(view.get());
  playing(*view);
  vor::TouchDriver finger(window_.get());
  finger.tap(view.get(), CGPointMake(160, 60));
  // Half a second of loop time lets work delayed by the tap finish before the reports are read.
  loop().advance(vor::seconds(0.5));
  Strings heard = wxOwner->take();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), "click");
  // Other reports may follow the click, but the click itself must come first and must not be
  // repeated.
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "click"), 1);
  // A plain view's recognizers and the player's own never share a touch.
  auto other = rt::make<UIView>();
  auto pan = rt::make<UIGestureRecognizer>(other.get(), [](UIGestureRecognizer*) {});
  other->addGestureRecognizer(pan.get());
  // Two pairs are tried: the player's tap against a recognizer of another view, then two of the
  // player's own. The answer must be no for both.
  EXPECT_FALSE(view->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(view->tapGesture(), pan.get()));
  EXPECT_FALSE(view->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(view->directionGesture(),
                                                                                        view->tapGesture()));
  view->destroy();
}

TEST_F(WXH5VideoPlayViewTest, MuteGivesBackTheDevicesVolumeAndTheSettingFollows) {
  // A volume of 0.4 is neither silent nor full, so a restored device volume can be told from a
  // fixed default.
  H5SystemVolume::shared().setOutputVolume(0.4f);
  auto view = makeWX(R"({"src": "file:///v.mp4", "showMuteBtn": true})");
  playing(*view);
  view->onClickisMuteSwitchButton();
  const bool muted = view->muteButton()->isOn();
  EXPECT_EQ(view->setting()->isMuted, muted);
  // The button is turned to the opposite state before the handler runs again, so both muting and
  // unmuting are exercised whichever state the first call ended in.
  view->muteButton()->setOn(!muted);
  view->onClickisMuteSwitchButton();
  EXPECT_EQ(view->setting()->isMuted, !muted);
  EXPECT_FLOAT_EQ(engineOf(*view)->playbackVolume(), view->setting()->isMuted ? 0.0f : 0.4f);
  view->destroy();
}

// Direction 0 enters without a turn and reports orientation 1; direction 2 turns the view and
// reports 3. In both cases "enter now" comes at once and "enter" later, and leaving ends with
// "exit now 1".
TEST_F(WXH5VideoPlayViewTest, FullScreenSequenceAndTheContainerPutBackAtItsPlace) {
  struct Case {
    int64_t direction;
    Strings enter;  // before the 0.3 s have passed
    bool turns;
  } cases[] = {
      {0, {"bars shown", "bars shown", "enter now 1"}, false},
      {2, {"bars shown", "bars shown", "enter now 3"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    // The orientations are set anew for each case, so the request for direction 2 finds landscape
    // allowed.
    LMRCore::Instance()->settings()->configSupportOrientation(UIInterfaceOrientationMaskAllButUpsideDown);
    auto parent = rt::make<UIView>(CGRectMake(0, 0, 390, 800));
    window_->addSubview(parent.get());
    auto container = rt::make<UIView>(CGRectMake(0, 100, 320, 180));
    auto before = rt::make<UIView>();
    auto after = rt::make<UIView>();
    parent->addSubview(before.get());
    parent->addSubview(container.get());
    parent->addSubview(after.get());
    wxOwner->container = container;
    // Index 1 is the container's place between `before` and `after`, which the checks at the end
    // look for.
    wxOwner->index = 1;
    auto view = makeWX();
    container->addSubview(view.get());
    playing(*view);
    view->requestFullScreen(c.direction);
    EXPECT_EQ(wxOwner->take(), c.enter);
    // Just past the 0.3 s, when the plain "enter" report must have become the last one.
    loop().advance(vor::seconds(0.31));
    Strings entered = wxOwner->take();
    ASSERT_FALSE(entered.empty());
    EXPECT_EQ(entered.back(), "enter " + std::to_string(c.direction == 2 ? 3 : 1));
    // The owner brings its container to the front while the view turns back.
    parent->addSubview(container.get());
    view->exitFullScreenForjs();
    Strings left = wxOwner->take();
    EXPECT_EQ(left.front(), "exit");
    EXPECT_EQ(left.back(), "exit now 1");
    EXPECT_EQ(view->superview().get(), container.get());
    if (c.turns) {
      // With a turn, the container stays in front until the animation is over and goes back to
      // index 1 after another 0.31 s. Without a turn it is back already, so there is nothing to
      // wait for.
      EXPECT_EQ(parent->subviews().back().get(), container.get());
      loop().advance(vor::seconds(0.31));
    }
    // Still three children: the container was moved within its parent, not added twice or lost.
    ASSERT_EQ(parent->subviews().size(), 3u);
    EXPECT_EQ(parent->subviews()[1].get(), container.get());
    EXPECT_FALSE(LMRCore::Instance()->lockScreen());
    view->destroy();
    parent->removeFromSuperview();
  }
}

// The starting volume of 0.04 lies below a tenth, so a small pan upwards ends at 0.05, still below
// it, and the value must be raised to 0.1.
TEST_F(WXH5VideoPlayViewTest, AVolumePanBelowATenthShowsATenth) {
  H5SystemVolume::shared().setOutputVolume(0.04f);
  auto view = makeWX();
  window_->addSubview(view.get());
  playing(*view);
  view->setFullScreenForTesting(true);
  H5VideoVolumeView* overlay = H5VideoVolumeView::nativePageSharedView();
  // Native pages have a volume overlay of their own, separate from the one shared by web pages.
  ASSERT_NE(overlay, H5VideoVolumeView::sharedView());
  // The overlay is shared and outlives a single player, so leftover animations are cleared before
  // `isFading` is checked.
  overlay->layer().removeAllAnimations();
  loop().runUntilIdle();
  // What the overlay hands the device, step by step.
  std::vector<float> device;
  auto token = H5SystemVolume::shared().addObserver([&](float v) { device.push_back(v); });
  vor::TouchDriver finger(window_.get());
  auto touch = finger.down(view.get(), CGPointMake(240, 90));
  // The finger moves up in small steps, from 90 to 89, 83 and then 81.8, so that the last one is
  // the 1.2 points that change the volume.
  finger.move(touch.get(), view.get(), CGPointMake(240, 89));
  finger.move(touch.get(), view.get(), CGPointMake(240, 83));
  // One step of 1.2 points lifts 0.04 to 0.05: the overlay shows (and sets) a tenth.
  finger.move(touch.get(), view.get(), CGPointMake(240, 81.8));
  EXPECT_TRUE(overlay->isFading());
  ASSERT_FALSE(device.empty());
  // The first value handed to the device is checked, so a passing 0.05 before the tenth would fail
  // the test.
  EXPECT_NEAR(device.front(), 0.1, 1e-5);
  finger.up(touch.get());
  // The observer writes into the local `device` by reference, so it has to go before the test
  // returns.
  H5SystemVolume::shared().removeObserver(token);
  view->setFullScreenForTesting(false);
  view->destroy();
}

}  // namespace
