// Two-view transitions and view animations, on the main loop's virtual clock.
#include "plugins/nativeobj/KXNVAnimation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/testing/HeldQueue.h"
#include "platform/ui/Renderer.h"
#include "plugins/nativeobj/testing/NativeObjFixture.h"

namespace {

using vor::Json;

TEST(KXNVAnimationOptionsTest, OptionsFromJSON) {
  struct Case {
    Json json;
    int64_t type;
    double duration;
  } cases[] = {
      {Json("pop-out"), 0, 0.3},
      {Json::object(), 0, 0.3},
      {{{"type", "POP-OUT"}}, 1, 0.3},
      {{{"type", "Slide_In_Right"}, {"duration", 500}}, 2, 0.5},
      {{{"type", "slide_out_right"}, {"duration", "250"}}, 3, 0.25},
      {{{"type", "pop-in"}, {"duration", 0}}, 0, 0},
      {{{"type", 1}}, 0, 0.3},
      // Durations are clamped, never negative nor endless; NaN takes the default.
      {{{"duration", -500}}, 0, 0},
      {{{"duration", 1e15}}, 0, KXNVAnimationOptions::kMaxDuration},
      {{{"duration", INFINITY}}, 0, KXNVAnimationOptions::kMaxDuration},
      {{{"duration", std::nan("")}}, 0, 0.3},
  };
  for (const Case& c : cases) {
    auto o = KXNVAnimationOptions::optionsWithJSON(&c.json);
    EXPECT_EQ(o->type, c.type) << c.json.dump();
    EXPECT_DOUBLE_EQ(o->duration, c.duration) << c.json.dump();
  }
  EXPECT_EQ(KXNVAnimationOptions::optionsWithJSON(nullptr)->type, 0);
}

class KXNVAnimationTest : public NativeObjFixture {
 protected:
  // A shown view with a frame.
  rt::Ref<KXNativeView> shown(const std::string& id, double left, double top, double w, double h) {
    call("View", Json::array({id, id, {{"left", left}, {"top", top}, {"width", w}, {"height", h}}}));
    call("show", Json::array({nullptr, id}));
    return view(id);
  }
  void advanceMs(double ms) {
    t_.loop().advance(vor::seconds(ms / 1000));
    t_.loop().runUntilIdle();
  }
  size_t answered(const std::string& callback) { return t_.sink().answersFor(callback).size(); }
  void start(Json options, Json bottom, Json top, const std::string& callback) {
    call("startAnimation", Json::array({std::move(options), std::move(bottom), std::move(top), callback}));
  }
};

TEST_F(KXNVAnimationTest, PopInEndsWithTheTopViewInPlaceAndTheBottomMovedAway) {
  auto bottom = shown("bottom", 0, 0, 100, 100);
  auto top = shown("top", 10, 20, 100, 100);
  start({{"type", "pop-in"}, {"duration", 400}}, {{"viewId", "bottom"}}, {{"viewId", "top"}}, "cb");
  // While it runs, the bottom view is darkened by a mask.
  ASSERT_EQ(plugin()->animationCountForTesting(), 1u);
  EXPECT_EQ(bottom->subviews().size(), 1u);
  advanceMs(399);
  EXPECT_EQ(answered("cb"), 0u);
  advanceMs(1);
  auto answers = t_.sink().answersFor("cb");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message, 0);
  EXPECT_EQ(answers[0].status, 1);
  EXPECT_EQ(top->frame(), CGRectMake(10, 20, 100, 100));
  // A quarter of its width during the transition, then its whole width.
  EXPECT_EQ(bottom->frame(), CGRectMake(-125, 0, 100, 100));
  // The mask goes with the transition.
  EXPECT_TRUE(bottom->subviews().empty());
}

TEST_F(KXNVAnimationTest, PopOutBringsTheBottomViewBack) {
  auto bottom = shown("bottom", 0, 0, 100, 100);
  auto top = shown("top", 0, 0, 100, 100);
  start({{"type", "pop-out"}, {"duration", 300}}, {{"viewId", "bottom"}}, {{"viewId", "top"}}, "cb");
  // The model holds the end values at once: the top view on its way out to the right.
  EXPECT_EQ(top->frame(), CGRectMake(100, 0, 100, 100));
  EXPECT_EQ(bottom->frame(), CGRectMake(0, 0, 100, 100));
  advanceMs(300);
  EXPECT_EQ(answered("cb"), 1u);
  EXPECT_EQ(bottom->frame(), CGRectMake(0, 0, 100, 100));
  EXPECT_EQ(top->frame(), CGRectMake(0, 0, 100, 100));
  EXPECT_TRUE(bottom->subviews().empty());
}

TEST_F(KXNVAnimationTest, SlidesAndTheFallbackWithoutATopView) {
  struct Case {
    const char* type;
    double duration;
    double endsAfterMs;
    CGRect end;
  } cases[] = {
      // 80 ms shorter than asked, never below zero.
      {"slide_in_right", 300, 220, CGRectMake(20, 30, 100, 100)},
      {"slide_in_right", 50, 0, CGRectMake(20, 30, 100, 100)},
      {"slide_out_right", 300, 300, CGRectMake(120, 30, 100, 100)},
      // A pop without a top view becomes the matching slide.
      {"pop-out", 400, 400, CGRectMake(120, 30, 100, 100)},
      {"pop-in", 400, 320, CGRectMake(20, 30, 100, 100)},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "v" + std::to_string(n);
    std::string cb = "cb" + std::to_string(n++);
    auto v = shown(id, 20, 30, 100, 100);
    start({{"type", c.type}, {"duration", c.duration}}, {{"viewId", id}}, {{"viewId", "nobody"}}, cb);
    if (c.endsAfterMs > 0) {
      advanceMs(c.endsAfterMs - 1);
      EXPECT_EQ(answered(cb), 0u) << c.type << c.duration;
      advanceMs(1);
    } else {
      t_.loop().runUntilIdle();
    }
    EXPECT_EQ(answered(cb), 1u) << c.type << c.duration;
    EXPECT_EQ(v->frame(), c.end) << c.type << c.duration;
    EXPECT_TRUE(v->subviews().empty()) << c.type;
  }
}

TEST_F(KXNVAnimationTest, ClearingPutsEveryViewBackEarliestFirst) {
  // A view made from a bitmap and a text (no superview before), and one that was hidden.
  std::string red = t_.appDir() + "/www/red.png";
  ASSERT_TRUE(vor::writePNG(UIImage::imageWithBitmap(vor::RGBABitmap(4, 4, {255, 0, 0, 255})).get(), red).ok());
  call("Bitmap", Json::array({"pic", nullptr, "_www/red.png"}));
  auto hidden = shown("hidden", 0, 0, 100, 100);
  call("hide", Json::array({nullptr, "hidden"}));
  auto moved = shown("moved", 5, 5, 50, 50);
  size_t before = appWindow()->contentView()->subviews().size();

  start({{"type", "pop-in"}, {"duration", 200}}, {{"viewId", "hidden"}},
        {{"uuid", "PIC"}, {"texts", {{"value", "hello"}, {"textStyles", {{"color", "#000"}}}}}}, "first");
  EXPECT_FALSE(hidden->isHidden());
  EXPECT_EQ(appWindow()->contentView()->subviews().size(), before + 1);
  rt::Ref<UIView> made = appWindow()->contentView()->subviews().back();
  auto* madeView = rt::cast<KXNativeView>(made.get());
  ASSERT_TRUE(madeView);
  EXPECT_EQ(madeView->draws().size(), 2u);  // the bitmap's image and the text
  advanceMs(200);
  EXPECT_EQ(answered("first"), 1u);

  // The second moves a view the first did not touch, and is cleared while it runs.
  start({{"type", "slide_out_right"}, {"duration", 500}}, {{"viewId", "moved"}}, nullptr, "second");
  EXPECT_EQ(plugin()->animationCountForTesting(), 2u);
  call("clearAnimation", Json::array());
  EXPECT_EQ(plugin()->animationCountForTesting(), 0u);
  EXPECT_TRUE(hidden->isHidden());
  EXPECT_EQ(hidden->frame(), CGRectMake(0, 0, 100, 100));
  EXPECT_FALSE(made->superview());
  EXPECT_EQ(moved->frame(), CGRectMake(5, 5, 50, 50));
  EXPECT_TRUE(moved->superview());
  EXPECT_EQ(appWindow()->contentView()->subviews().size(), before);
  // A transition cleared before its end is not answered any more.
  advanceMs(1000);
  EXPECT_EQ(answered("second"), 0u);
  EXPECT_EQ(answered("first"), 1u);
}

TEST_F(KXNVAnimationTest, MasksNeverStackUp) {
  auto bottom = shown("bottom", 0, 0, 100, 100);
  shown("top", 0, 0, 100, 100);
  auto pops = [&] {
    for (int i = 0; i < 3; ++i) {
      start({{"type", "pop-out"}, {"duration", 100}}, {{"viewId", "bottom"}}, {{"viewId", "top"}}, "cb");
    }
    EXPECT_FALSE(bottom->subviews().empty());
  };
  // Ended: every mask is gone.
  pops();
  advanceMs(100);
  EXPECT_EQ(answered("cb"), 3u);
  EXPECT_TRUE(bottom->subviews().empty());
  // Cleared while running: gone at once.
  pops();
  call("clearAnimation", Json::array());
  EXPECT_TRUE(bottom->subviews().empty());
}

TEST_F(KXNVAnimationTest, WhatGivesNoViewGivesNoAnswer) {
  for (Json bottom : {Json("bottom"), Json::object(), Json({{"texts", {{"value", ""}}}}),
                      Json({{"uuid", "no bitmap"}}), Json({{"viewId", "nobody"}})}) {
    start({{"duration", 10}}, bottom, nullptr, "cb");
  }
  advanceMs(100);
  EXPECT_EQ(answered("cb"), 0u);
  EXPECT_EQ(plugin()->animationCountForTesting(), 0u);
  EXPECT_FALSE(plugin()->genViewWithJSON(nullptr));
}

// A bitmap made with a file, animated as the bottom view, reads its image back off the
// main thread, in the drawn images' queue (full here: nothing is decoded by the call).
TEST_F(KXNVAnimationTest, ABitmapReadBackFromItsFileIsNotDecodedOnTheMainThread) {
  auto image = UIImage::imageWithBitmap(vor::RGBABitmap(20, 20, vor::RGBA8{255, 0, 0, 255}));
  ASSERT_TRUE(vor::writePNG(image.get(), t_.appDir() + "/www/red.png").ok());
  call("Bitmap", Json::array({"r", nullptr, "_www/red.png"}));
  vor::HeldQueue held(KXNativeView::imageQueue());
  const uint64_t decodes = UIImage::decodesForTesting();
  start({{"duration", 10}}, {{"uuid", "r"}}, nullptr, "cb");
  EXPECT_EQ(UIImage::decodesForTesting(), decodes);
  held.open();
  advanceMs(100);
  EXPECT_EQ(answered("cb"), 1u);
}

TEST_F(KXNVAnimationTest, ViewAnimateMovesTheViewAndAnswersAtTheEnd) {
  auto v = shown("v", 0, 0, 50, 50);
  call("view_animate", Json::array({nullptr, "v", {{"left", 100}, {"top", "10%"}, {"opacity", 0.5}, {"duration", 250}},
                                    "cb"}));
  EXPECT_EQ(v->frame(), CGRectMake(100, 30, 50, 50));
  EXPECT_DOUBLE_EQ(v->alpha(), 0.5);
  advanceMs(249);
  EXPECT_EQ(answered("cb"), 0u);
  advanceMs(1);
  ASSERT_EQ(answered("cb"), 1u);
  EXPECT_EQ(t_.sink().answersFor("cb")[0].message, 0);

  // Huge or negative numbers are held within the view's limits.
  call("view_animate", Json::array({nullptr, "v", {{"width", 1e300}, {"height", -5}, {"duration", -1}}, "cb2"}));
  t_.loop().runUntilIdle();
  EXPECT_EQ(answered("cb2"), 1u);
  EXPECT_EQ(v->frame().size.width, KXNativeView::kMaxSide);
  EXPECT_EQ(v->frame().size.height, 0);

  call("view_animate", Json::array({nullptr, "nobody", {{"left", 1}}, "cb3"}));
  advanceMs(1000);
  EXPECT_EQ(answered("cb3"), 0u);
}

}  // namespace
