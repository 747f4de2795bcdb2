/*
 * Pins down how option dictionaries become settings: which inputs leave the defaults, how
 * direction and object-fit are mapped, that keys reach their own fields, and what values of the
 * wrong kind do. The tests pass JSON text to read, which parses it and goes through
 * settingWithOptions with the plain optionKey. Loops over several inputs add a SCOPED_TRACE, so a
 * failure names the options that caused it.
 */
#include "plugins/video/H5VideoPlaySetting.h"

#include <gtest/gtest.h>

namespace {

// The parsed options die when this returns, so tests that look at danmuList, headers or advanced
// also rely on the settings holding copies.
rt::Ref<H5VideoPlaySetting> read(const char* json) {
  vor::Json options = vor::Json::parse(json);
  return H5VideoPlaySetting::settingWithOptions(&options);
}

TEST(H5VideoPlaySetting, NoOptionsOrAnEmptyDictionaryKeepTheDefaults) {
  // Only "{}" is a dictionary here; the other three texts are turned away by the is_object test.
  for (const char* json : {"[]", "\"src\"", "{}", "null"}) {
    SCOPED_TRACE(json);
    auto s = read(json);
    EXPECT_EQ(s->direction, 0);
    // An unset title, together with direction 0, shows that reading stopped early: a non-empty
    // dictionary would have given "" and 2.
    EXPECT_FALSE(s->title);
    EXPECT_FALSE(s->url);
    EXPECT_EQ(s->objectFit, 0);
    EXPECT_TRUE(s->isShowControls && s->isShowProgress && s->isShowFullscreenBtn && s->isShowPlayBtn &&
                s->isShowCenterPlayBtn && s->isEnableProgressGesture && s->isShowLoading &&
                s->vslideGestureInFullscreen);
    EXPECT_FALSE(s->enableDanmu || s->isShowDanmuBtn || s->isAutoplay || s->isLoop || s->isMuted ||
                 s->isEnablePageGesture || s->isShowMuteBtn || s->enablePlayGesture);
  }
  // A null pointer is a case apart from the JSON null above, which arrives as a valid pointer to a
  // null value.
  auto none = H5VideoPlaySetting::settingWithOptions(nullptr);
  EXPECT_EQ(none->direction, 0);
}

TEST(H5VideoPlaySetting, AnUnrelatedKeyGivesLandscapeRightAndAnEmptyTitle) {
  // One unknown key is enough to get past the early return, so title and direction take their read
  // values rather than the in-class ones.
  auto s = read(R"({"x": 1})");
  EXPECT_EQ(s->direction, 2);
  ASSERT_TRUE(s->title);
  EXPECT_EQ(*s->title, "");
  EXPECT_TRUE(s->isShowLoading);
  EXPECT_FALSE(s->isShowDanmuBtn);
}

TEST(H5VideoPlaySetting, Direction) {
  // The text "90" and the float 90.0 both read as 90 and give 1; null and [90] have no integer
  // reading, fall back to -1 and give 2.
  struct Case {
    const char* options;
    int64_t direction;
  } cases[] = {
      {R"({"direction": 90})", 1},   {R"({"direction": "90"})", 1}, {R"({"direction": 0})", 0},
      {R"({"direction": "0"})", 0},  {R"({"direction": -90})", 2},  {R"({"direction": ""})", 2},
      {R"({"direction": 180})", 2},  {R"({"direction": null})", 2}, {R"({"direction": [90]})", 2},
      {R"({"direction": 90.0})", 1}, {R"({"src": "a.mp4"})", 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(read(c.options)->direction, c.direction);
  }
}

TEST(H5VideoPlaySetting, ObjectFitKebabCaseWinsAndUnknownTextIsContain) {
  // "stretch" counts as present, so the "fill" beside it is not consulted. The number 2 gives 0,
  // not cover, because the map is keyed by names.
  struct Case {
    const char* options;
    int64_t fit;
  } cases[] = {
      {R"({"object-fit": "cover", "objectFit": "fill"})", 2},
      {R"({"objectFit": "fill"})", 1},
      {R"({"object-fit": "stretch", "objectFit": "fill"})", 0},
      {R"({"object-fit": "contain"})", 0},
      {R"({"object-fit": 2})", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(read(c.options)->objectFit, c.fit);
  }
}

TEST(H5VideoPlaySetting, EveryKeyLandsInItsOwnSetting) {
  // The booleans are given the opposite of their defaults, so a key wired to the wrong field shows
  // up. "12", "yes" and 1 also exercise the conversions from text and number.
  auto s = read(R"({
    "src": "http://h/v.mp4", "initial-time": 2.5, "duration": "12", "controls": false,
    "enable-danmu": true, "danmu-list": [{"text": "a"}], "danmu-btn": "yes", "autoplay": 1,
    "loop": true, "muted": true, "page-gesture": true, "show-progress": false,
    "show-fullscreen-btn": false, "show-play-btn": false, "show-mute-btn": true,
    "show-center-play-btn": false, "enable-progress-gesture": false, "poster": "p.png",
    "position": "absolute", "show-loading": false, "header": {"Referer": "r"},
    "advanced": [{"type": "format"}], "vslide-gesture-in-fullscreen": false,
    "enable-play-gesture": true, "title": "T"})");
  EXPECT_EQ(*s->url, "http://h/v.mp4");
  EXPECT_FLOAT_EQ(s->initialTime, 2.5f);
  EXPECT_FLOAT_EQ(s->duration, 12);
  EXPECT_FALSE(s->isShowControls);
  EXPECT_TRUE(s->enableDanmu);
  EXPECT_EQ(s->danmuList->size(), 1u);
  EXPECT_TRUE(s->isShowDanmuBtn && s->isAutoplay && s->isLoop && s->isMuted && s->isEnablePageGesture &&
              s->isShowMuteBtn && s->enablePlayGesture);
  EXPECT_FALSE(s->isShowProgress || s->isShowFullscreenBtn || s->isShowPlayBtn || s->isShowCenterPlayBtn ||
               s->isEnableProgressGesture || s->isShowLoading || s->vslideGestureInFullscreen);
  EXPECT_EQ(*s->poster, "p.png");
  EXPECT_EQ(*s->position, "absolute");
  EXPECT_EQ((*s->headers)["Referer"], "r");
  EXPECT_EQ(s->advanced->size(), 1u);
  EXPECT_EQ(*s->title, "T");
}

TEST(H5VideoPlaySetting, WrongKindsLeaveTheDefaults) {
  // Two well-formed keys sit among the bad ones to show that a value of the wrong kind does not
  // stop the reading of the others.
  auto s = read(R"({"src": 5, "controls": {}, "show-progress": false, "page-gesture": true,
                    "header": ["Referer"], "danmu-list": {"text": "a"}, "title": 3})");
  EXPECT_FALSE(s->url);
  EXPECT_TRUE(s->isShowControls);
  EXPECT_FALSE(s->isShowProgress);
  EXPECT_TRUE(s->isEnablePageGesture);
  EXPECT_FALSE(s->headers);
  EXPECT_FALSE(s->danmuList);
  // The title reader has "" as its fallback, so a wrong kind gives an empty title, whereas url
  // stays unset.
  EXPECT_EQ(*s->title, "");
}

}  // namespace
