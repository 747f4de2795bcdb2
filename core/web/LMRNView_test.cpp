/*
 * Checks how a frame lays out a view handed to it and how it lets the view go. Each case makes a
 * fresh view with a known frame, gives it styles and appends it to the main frame, which places it
 * at once. Removing it through the application window must then undo the frame's hold on it.
 */
#include "core/web/LMRNView.h"

#include <gtest/gtest.h>

#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "platform/foundation/testing/MainLoopFixture.h"

namespace {

using vor::Json;

// Counts the core's layouts.
class CountingView : public LMRNView {
  RT_DECLARE(CountingView)
  void onLayout_() override { ++layouts; }
  int layouts = 0;
};

}  // namespace

RT_DEFINE(CountingView, LMRNView)

namespace {

class LMRNViewTest : public vor::MainLoopFixture {
 protected:
  void SetUp() override {
    ctx_ = rt::make<LMRAppContext>();
    ctx_->appInfo()->setAppID("app");
    frame_ = ctx_->mainFrame();
    // The reference for percentages: "50%" of the width is 200, and "25%" of the height is also
    // 200.
    frame_->setFrame(CGRectMake(0, 0, 400, 800));
  }
  void TearDown() override { ctx_->close(); }

  rt::Ref<LMRAppContext> ctx_;
  rt::Ref<LMRCoreAppFrame> frame_;
};

// A frame that takes a feature's view owns its layout: by its styles, a side the styles
// do not give keeping the view's own value.
TEST_F(LMRNViewTest, AFrameLaysAFeatureViewOutByItsStyles) {
  const struct {
    const char* name;
    Json styles;
    CGRect result;
  } cases[] = {
      {"no styles: the view's own frame", Json(), CGRectMake(10, 20, 30, 40)},
      {"all four", {{"left", 1}, {"top", 2}, {"width", 3}, {"height", 4}}, CGRectMake(1, 2, 3, 4)},
      {"one side", {{"width", 100}}, CGRectMake(10, 20, 100, 40)},
      {"percent of the frame", {{"left", "50%"}, {"height", "25%"}}, CGRectMake(200, 20, 30, 200)},
      {"pixels as text", {{"top", "12px"}}, CGRectMake(10, 12, 30, 40)},
      {"unreadable side keeps", {{"width", Json::array()}}, CGRectMake(10, 20, 30, 40)},
      {"negative size is empty", {{"width", -5}}, CGRectMake(10, 20, 0, 40)},
      {"huge size is capped", {{"height", 1e12}}, CGRectMake(10, 20, 30, 32767)},
      {"not a dictionary", Json("left"), CGRectMake(10, 20, 30, 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = rt::make<CountingView>();
    // Four different values, none of them zero, so a side that is kept can be told from one that
    // was reset or swapped.
    view->setFrame(CGRectMake(10, 20, 30, 40));
    // The null case leaves the options unset instead of storing a null value.
    if (!c.styles.is_null()) view->setOptions(c.styles);
    frame_->appendNView(view.get(), "v");
    EXPECT_EQ(view->superview(), frame_);
    EXPECT_EQ(view->frame(), c.result);
    EXPECT_EQ(view->belongTo(), 3);
    // The app ID given in SetUp serves as the main frame's id.
    EXPECT_EQ(view->parent(), "app");
    // The counter of a new view starts at 0, so the append must lay it out exactly once.
    EXPECT_EQ(view->layouts, 1);
    // The window forgets it: the frame lets it go.
    ctx_->appWindow()->removeNView(view.get());
    EXPECT_FALSE(view->superview());
    EXPECT_EQ(view->belongTo(), 0);
    EXPECT_FALSE(frame_->nViewForKey("v"));
  }
}

}  // namespace
