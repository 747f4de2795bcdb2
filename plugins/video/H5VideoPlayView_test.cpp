/*
 * Builds player views from page options and checks what reaches the engine: address, option lists,
 * cookies, scaling, volume, observers and picture rotation. The option tests go through build(),
 * then read the finished options back from the view. The system volume, cookie store and
 * notification center are shared by the process, so tests reset them or count from a baseline.
 * Rotation is found on a global queue and applied from the main loop, so those tests wait for the
 * queues first and run the loop second.
 */
#include "plugins/video/H5VideoPlayView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/net/QXYonCookieManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/media/testing/MediaFixtures.h"
#include "platform/ui/testing/UIFixture.h"
#include "platform/foundation/testing/HeldQueue.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Flattens one category into key and text pairs, keeping the order in which the options list them.
// Comparing with a literal list therefore checks order and catches extra keys, but a number and a
// string with the same text look equal.
Entries entries(const VLPlayerOptions& o, VLOptionCategory c) {
  Entries out;
  for (auto& [k, v] : o.entries(c)) out.emplace_back(k, VLPlayerOptions::text(v));
  return out;
}

class H5VideoPlayViewTest : public vor::UIFixture {
 protected:
  // The system volume is one object for all tests, so a level or observer left by an earlier one
  // would change the volumes and counts checked here.
  H5VideoPlayViewTest() { H5SystemVolume::shared().resetForTesting(); }
  ~H5VideoPlayViewTest() override {
    // The rotation reads of the engines built run on global queues; a process that
    // ended under them would free what they read.
    EXPECT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
    // HeaderTable stores a cookie in the shared manager; left there, it could turn up in another
    // test's cookie source.
    QXYonCookieManager::sharedManager().deleteAllCookies();
    H5SystemVolume::shared().resetForTesting();
  }

  // The agent callback is set before createPlayView because the engine's options are filled while
  // the view is built. The parsed options die when this returns, so the view must not read them
  // later through the pointer given to the setting.
  rt::Ref<H5VideoPlayView> build(const char* options) {
    vor::Json o = vor::Json::parse(options);
    auto view = rt::make<H5VideoPlayView>(CGRectMake(0, 0, 320, 180), H5VideoPlaySetting::settingWithOptions(&o));
    view->currentUserAgent = [] { return std::string("CoreUA/1"); };
    view->createPlayView();
    return view;
  }
};

TEST_F(H5VideoPlayViewTest, SourceTable) {
  const std::string ua = VLPlayerOptions::defaultUserAgent();
  struct Case {
    const char* src;
    std::string url;
    bool stream;
    Entries format;
    Entries player;
  } cases[] = {
      {"/v/a b.mp4", "file:///v/a%20b.mp4", false,
       {{"user-agent", ua}, {"dns_cache_clear", "1"}, {"user_agent", "CoreUA/1"}},
       {{"vol", "256"}, {"enable-accurate-seek", "1"}}},
      {"http://h/a b.mp4?x=%41", "http://h/a%20b.mp4?x=%41", false,
       {{"user-agent", ua}, {"dns_cache_clear", "1"}, {"user_agent", "CoreUA/1"}},
       {{"vol", "256"}, {"enable-accurate-seek", "1"}}},
      {"rtsp://h/live", "rtsp://h/live", true,
       {{"user-agent", ua}, {"rtsp_transport", "tcp"}, {"reconnect", "2"}},
       {{"vol", "512"}}},
      {"rtmp://h/live", "rtmp://h/live", true, {{"user-agent", ua}, {"reconnect", "2"}}, {{"vol", "512"}}},
      {"RTMP://h/live", "RTMP://h/live", false,
       {{"user-agent", ua}, {"dns_cache_clear", "1"}, {"user_agent", "CoreUA/1"}},
       {{"vol", "256"}, {"enable-accurate-seek", "1"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.src);
    // The source is pasted into the JSON as it stands, so a row holding a quote or a backslash
    // would need escaping first.
    auto view = build(("{\"src\": \"" + std::string(c.src) + "\"}").c_str());
    ASSERT_TRUE(view->videoPlayer());
    EXPECT_EQ(view->videoPlayer()->contentURL(), c.url);
    EXPECT_EQ(view->isStreamVideo(), c.stream);
    EXPECT_EQ(entries(*view->engineOptionsForTesting(), VLOptionCategoryFormat), c.format);
    EXPECT_EQ(entries(*view->engineOptionsForTesting(), VLOptionCategoryPlayer), c.player);
    view->destroyPlayView();
  }
}

// A missing source gives a URL that is present but empty, so code testing only for presence would
// go on to build an engine for "".
TEST_F(H5VideoPlayViewTest, NoSourceBuildsNoEngine) {
  auto view = build(R"({"controls": false})");
  ASSERT_TRUE(view->setting()->url);
  EXPECT_EQ(*view->setting()->url, "");
  EXPECT_FALSE(view->videoPlayer());
  EXPECT_FALSE(view->isStreamVideo());
  view->destroyPlayView();  // nothing to tear down
}

// The stream flag and the options must be worked out anew on each build. If the first build's
// state were kept, the web source would still have volume 512 and no accurate seek.
TEST_F(H5VideoPlayViewTest, AStreamChangedToAWebSourceIsBuiltAsAWebSource) {
  auto view = build(R"({"src": "rtmp://h/live"})");
  EXPECT_TRUE(view->isStreamVideo());
  view->destroyPlayView();
  // The setting is changed between teardown and rebuild, since createPlayView reads the address
  // from it again.
  view->setting()->url = "http://h/v.mp4";
  view->createPlayView();
  EXPECT_FALSE(view->isStreamVideo());
  EXPECT_EQ(entries(*view->engineOptionsForTesting(), VLOptionCategoryPlayer),
            (Entries{{"vol", "256"}, {"enable-accurate-seek", "1"}}));
}

// User-Agent, user_agent and USERAGENT all feed the engine's user-agent key and never appear among
// the header lines. Other names become "Name:value\r\n" in page order. An entry with a line break
// in its name or value is dropped whole, so X-A goes and X-B:ok stays. In the last row nothing
// survives, which leaves the default agent and brings the cookies back.
TEST_F(H5VideoPlayViewTest, HeaderTable) {
  QXYonCookie cookie;
  cookie.name = "sid";
  cookie.value = "c";
  // The domain equals the host in the test address, so the cookie applies to that request.
  cookie.domain = "h.test";
  QXYonCookieManager::sharedManager().setCookie(cookie);
  struct Case {
    const char* header;  // the "header" option
    // No value means that the engine's default agent is expected to stay.
    std::optional<std::string> pageAgent;
    std::optional<std::string> headers;
    bool cookies;  // the store's cookies go when no header lines do
  } cases[] = {
      {R"({"User-Agent": "A", "Referer": "B"})", "A", "Referer:B\r\n", false},
      {R"({"user_agent": "A"})", "A", std::nullopt, true},
      {R"({"USERAGENT": "A", "X-Token": "t", "Referer": "r"})", "A", "X-Token:t\r\nReferer:r\r\n", false},
      {R"({})", std::nullopt, std::nullopt, true},
      {R"({"X-A": "1\r\nX-Injected: 2", "X-B": "ok"})", std::nullopt, "X-B:ok\r\n", false},
      {R"({"X-A\nB": "1", "User-Agent": "A\r\nX: y"})", std::nullopt, std::nullopt, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto view = build((std::string(R"({"src": "http://h.test/v.mp4", "header": )") + c.header + "}").c_str());
    vor::Json format = view->engineOptionsForTesting()->formatOptions();
    // The application's agent goes in whatever the page says; the page's is a second key.
    EXPECT_EQ(format["user_agent"], "CoreUA/1");
    EXPECT_EQ(format["user-agent"], c.pageAgent.value_or(VLPlayerOptions::defaultUserAgent()));
    if (c.headers)
      EXPECT_EQ(format.value("headers", ""), *c.headers);
    else
      EXPECT_FALSE(format.contains("headers"));
    const auto& source = view->engineOptionsForTesting()->cookieSource();
    EXPECT_EQ(source ? source() : "<none>", c.cookies ? "sid=c" : "<none>");
    view->destroyPlayView();
  }
}

// Page entries are applied after the built-in ones. A key already present keeps its place and
// takes the new value, so user_agent stays third; a new key such as timeout goes to the end. An
// array value, an unknown or non-string type, an empty or missing key and an entry that is not an
// object are each skipped without stopping the ones after them.
TEST_F(H5VideoPlayViewTest, AdvancedEntriesComeLastAndSkipWrongShapes) {
  auto view = build(R"({"src": "http://h/v.mp4", "advanced": [
    {"type": "format", "key": "user_agent", "value": "Page/2"},
    {"type": "codec", "key": "threads", "value": 2},
    {"type": "player", "key": "enable-accurate-seek", "value": false},
    {"type": "sws", "key": "sws_flags", "value": 4.7},
    {"type": "format", "key": "probesize", "value": [1]},
    {"type": "unknown", "key": "x", "value": 1},
    {"type": "format", "key": "", "value": 1},
    {"type": "format", "value": 1},
    {"type": 1, "key": "x", "value": 1},
    "format",
    {"type": "format", "key": "timeout", "value": "5"}]})");
  auto& o = *view->engineOptionsForTesting();
  EXPECT_EQ(entries(o, VLOptionCategoryFormat),
            (Entries{{"user-agent", VLPlayerOptions::defaultUserAgent()},
                     {"dns_cache_clear", "1"},
                     {"user_agent", "Page/2"},
                     {"timeout", "5"}}));
  EXPECT_EQ(entries(o, VLOptionCategoryCodec), (Entries{{"threads", "2"}}));
  // A fractional number is cut, not rounded: 4.7 arrives as 4.
  EXPECT_EQ(entries(o, VLOptionCategorySws), (Entries{{"sws_flags", "4"}}));
  // The boolean false is written as 0 and replaces the built-in 1 in place.
  EXPECT_EQ(entries(o, VLOptionCategoryPlayer), (Entries{{"vol", "256"}, {"enable-accurate-seek", "0"}}));
}

TEST_F(H5VideoPlayViewTest, ScalingFollowsObjectFit) {
  const std::pair<const char*, VLScalingMode> cases[] = {
      {"contain", VLScalingModeAspectFit}, {"fill", VLScalingModeFill}, {"cover", VLScalingModeAspectFill}};
  for (auto& [fit, mode] : cases) {
    auto view = build((std::string(R"({"src": "/v.mp4", "object-fit": ")") + fit + "\"}").c_str());
    EXPECT_EQ(view->videoPlayer()->scalingMode(), mode) << fit;
    // The picture lies under everything else, filling the view.
    EXPECT_EQ(view->subviews().front().get(), view->videoPlayer()->view().get());
  }
}

// Both players are alive during the change from 0.6 to 0.25, so the same notice reaches both. The
// muted one must ignore it, or a volume key would bring its sound back.
TEST_F(H5VideoPlayViewTest, MutedStaysSilentUnmutedFollowsTheSystemVolume) {
  H5SystemVolume::shared().setOutputVolume(0.6f);
  auto muted = build(R"({"src": "/v.mp4", "muted": true})");
  auto loud = build(R"({"src": "/v.mp4"})");
  EXPECT_EQ(muted->videoPlayer()->playbackVolume(), 0);
  EXPECT_TRUE(muted->muteButton()->isOn());
  EXPECT_FLOAT_EQ(loud->videoPlayer()->playbackVolume(), 0.6f);
  H5SystemVolume::shared().setOutputVolume(0.25f);
  EXPECT_EQ(muted->videoPlayer()->playbackVolume(), 0);
  EXPECT_FLOAT_EQ(loud->videoPlayer()->playbackVolume(), 0.25f);
}

// One build and three rebuilds make four engines. If teardown left its observers behind, the
// system volume would have four instead of one, and the center would keep growing past the four
// that belong to the current engine.
TEST_F(H5VideoPlayViewTest, RebuildsObserveOnceAndOnlyTheCurrentEngine) {
  auto& center = vor::NotificationCenter::defaultCenter();
  // The center is shared by the process and may already have observers, so only the difference is
  // checked.
  size_t before = center.observerCountForTesting();
  auto view = build(R"({"src": "/v.mp4"})");
  for (int i = 0; i < 3; ++i) {  // what `stop` does
    view->destroyPlayView();
    view->createPlayView();
  }
  EXPECT_EQ(H5SystemVolume::shared().observerCountForTesting(), 1u);
  EXPECT_EQ(center.observerCountForTesting(), before + 4);
  view->removeMovieNotificationObservers();
  EXPECT_EQ(H5SystemVolume::shared().observerCountForTesting(), 0u);
  EXPECT_EQ(center.observerCountForTesting(), before);
}

// Checks the type read from each file, then follows the quarter turn clockwise through a real
// view, where width and height must also change places.
TEST_F(H5VideoPlayViewTest, RecordedRotationTurnsTheCurrentPicture) {
  using vor::media::testing::MediaFixtures;
  std::string red = vor::media::testing::fixture("red.mp4");
  ASSERT_FALSE(red.empty());
  // The command's "rotate" tag is written as a display matrix that the input layer
  // reads as the opposite turn: tag 270 is a picture to be turned 90° clockwise.
  struct Case {
    int rotate;
    int64_t type;
  } cases[] = {{270, 3}, {90, 2}, {180, 1}, {0, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.rotate);
    std::string out = std::filesystem::path(red).parent_path() / ("rot" + std::to_string(c.rotate) + ".mp4");
    // The stream is copied without encoding again, so the files differ in their rotation data and
    // not in their pictures.
    ASSERT_TRUE(MediaFixtures::ffmpeg("-i '" + red + "' -c copy -metadata:s:v:0 rotate=" +
                                      std::to_string(c.rotate) + " '" + out + "'"));
    EXPECT_EQ(H5VideoPlayView::orientationTypeForPath(out), c.type);
    if (c.type != 3) continue;
    vor::Json o{{"src", out}};
    auto view = rt::make<H5VideoPlayView>(CGRectMake(0, 0, 320, 180), H5VideoPlaySetting::settingWithOptions(&o));
    view->createPlayView();
    // Rebuilt before the answer arrives: the answer turns the new picture.
    view->destroyPlayView();
    view->createPlayView();
    // The queues must finish before the loop runs, because the probe posts its answer to the main
    // loop; the other way round the loop could find nothing to do.
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
    loop().runUntilIdle();
    EXPECT_EQ(view->orientationTypeForTesting(), 3);
    view->layoutIfNeeded();
    UIView* render = view->videoPlayer()->view().get();
    EXPECT_EQ(render->transform(), CGAffineTransformMakeRotation(H5VideoPlayView::rotationForOrientationType(3)));
    // Bounds are measured before the transform. A 180 by 320 picture turned a quarter covers the
    // 320 by 180 view, with its center at 320 / 2 = 160.
    EXPECT_EQ(render->bounds().size.width, 180);
    EXPECT_EQ(render->bounds().size.height, 320);
    EXPECT_EQ(render->center().x, 160);
  }
}

// A burst of players past the orientation probes' bound: the next player's picture is
// not probed and stays upright; once the queue has room, a new player's is turned.
TEST_F(H5VideoPlayViewTest, OrientationProbesPastTheirQueuesBoundLeaveThePictureUpright) {
  using vor::media::testing::MediaFixtures;
  std::string red = vor::media::testing::fixture("red.mp4");
  std::string out = std::filesystem::path(red).parent_path() / "rot270-burst.mp4";
  ASSERT_TRUE(MediaFixtures::ffmpeg("-i '" + red + "' -c copy -metadata:s:v:0 rotate=270 '" + out + "'"));
  vor::HeldQueue held(H5VideoPlayView::orientationQueue());
  // The queue must be full here, or the next probe would be accepted and the test would prove
  // nothing.
  ASSERT_EQ(held.held(), H5VideoPlayView::kMaxQueuedProbes);
  vor::Json o{{"src", out}};
  auto refused = rt::make<H5VideoPlayView>(CGRectMake(0, 0, 320, 180), H5VideoPlaySetting::settingWithOptions(&o));
  refused->createPlayView();
  // The held work has to be released before the wait, which could not see the queues idle
  // otherwise.
  held.open();
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
  loop().runUntilIdle();
  // The file is tagged 270, so 0 shows that the refused probe was not tried again once room
  // appeared.
  EXPECT_EQ(refused->orientationTypeForTesting(), 0);
  auto room = rt::make<H5VideoPlayView>(CGRectMake(0, 0, 320, 180), H5VideoPlaySetting::settingWithOptions(&o));
  room->createPlayView();
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
  loop().runUntilIdle();
  EXPECT_EQ(room->orientationTypeForTesting(), 3);
}

}  // namespace
