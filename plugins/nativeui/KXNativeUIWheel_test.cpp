// showPicker: and updatePicker: — columns and values, change/confirm/cancel answers,
// the sheet's animations on the virtual clock.
#include <gtest/gtest.h>

#include "core/app/LMRAppWindow.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIScreen.h"
#include "plugins/nativeui/NativeUIWorldEvent.h"
#include "plugins/nativeui/testing/NativeUITestSupport.h"

namespace vor {
namespace {

// Fixture for the picker tests: they open a sheet as a page would, then drive it by world events,
// by touches or directly, and compare the selected rows with the answers sent.
class Wheel : public NativeUITest {
 protected:
  // A call without moving the clock: animations are still running afterwards.
  void callNow(const std::string& action, Json args, std::string webview = {}) {
    auto r = t_.call("NativeUI", action, std::move(args), false, std::move(webview));
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // The three ids go in the order cancel, confirm, change; the tests read the answers by these
  // names.
  void show(Json data) { call("showPicker", Json::array({std::move(data), "cancel", "ok", "change"})); }
  // Null both when the plugin does not exist yet and when no sheet is up.
  rt::Ref<QXKXPickerView> sheet() {
    rt::Ref<KXNativeUI> p = plugin();
    return p ? p->pickerViewForTesting() : nullptr;
  }
  std::vector<int64_t> selected() {
    std::vector<int64_t> rows;
    rt::Ref<QXKXPickerView> s = sheet();
    // Without a sheet the loop does not run, so the result is empty, the same as for a picker with
    // no columns.
    for (int64_t c = 0; s && c < s->picker()->numberOfComponents(); ++c) rows.push_back(s->picker()->selectedRowInComponent(c));
    return rows;
  }
  // Sends one dialog event and returns nothing when it was accepted, or the reason when it was
  // refused; hence ASSERT_FALSE around the events that should work. Running the loop until idle
  // delivers the answers without moving the clock.
  std::optional<std::string> world(Json line) {
    line["world"] = "dialog";
    auto r = handleDialogWorldEvent(line);
    t_.loop().runUntilIdle();
    return r;
  }
  // The shown text of the selected row of a column.
  std::string selectedText(int64_t column) {
    rt::Ref<QXKXPickerView> s = sheet();
    // The selected row is recognised as the one drawn at full opacity.
    for (const auto& v : s->picker()->rowViewsForTesting(column)) {
      if (v->alpha() == 1.0) return dynamic_cast<UILabel*>(v.get())->text();
    }
    return "<none>";
  }

  const Json range_ = Json::parse(R"([["a","b","c"],[1,2]])");
};

TEST_F(Wheel, ValuesArePaddedButNotClamped) {
  struct Case {
    const char* name;
    Json data;
    std::vector<int64_t> rows;  // selected row of each column
    Json value;                 // dataValue, which confirming answers
  };
  // Missing values are filled with 0, but given ones are kept as they are. With {7, 1} the first
  // column has only rows 0 to 2, so it shows row 0, yet dataValue and the confirm answer still say
  // 7. One bad column leaves the picker with no columns at all, while the value stays.
  const Case cases[] = {
      {"one value for two columns", {{"range", range_}, {"value", {2}}}, {2, 0}, {2, 0}},
      {"7 in a column of three", {{"range", range_}, {"value", {7, 1}}}, {0, 1}, {7, 1}},
      {"-1", {{"range", range_}, {"value", {-1}}}, {0, 0}, {-1, 0}},
      {"values beyond the columns stay", {{"range", range_}, {"value", {1, 1, 5}}}, {1, 1}, {1, 1, 5}},
      {"no value", {{"range", range_}}, {0, 0}, {0, 0}},
      {"a column that is not a list", {{"range", {{"a"}, "x"}}, {"value", {1}}}, {}, {1}},
      {"data that is not a dictionary", "range", {}, Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    show(c.data);
    ASSERT_TRUE(sheet());
    EXPECT_EQ(selected(), c.rows);
    EXPECT_EQ(sheet()->dataValue(), c.value);
    // Tap 1 is the confirm button; the sheet is gone only after its slide out, which settle() lets
    // finish.
    ASSERT_FALSE(world({{"tap", 1}}));
    settle();
    auto a = answers("ok");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].message, c.value);
    EXPECT_EQ(a[0].status, 1);
    EXPECT_FALSE(a[0].keepCallback);
    EXPECT_FALSE(sheet());
    // The callback ids repeat in every case, so old answers must go before the next one.
    t_.sink().clear();
  }
}

TEST_F(Wheel, RowsShowTheirValuesAsText) {
  // Only one value is given, so the second column falls back to row 0, whose number 1 is shown as
  // the text "1".
  show({{"range", range_}, {"value", {2}}});
  EXPECT_EQ(selectedText(0), "c");
  EXPECT_EQ(selectedText(1), "1");
}

TEST_F(Wheel, TurningAColumnAnswersTheChangeKeptAndConfirmAnswersTheSame) {
  show({{"range", range_}, {"value", {2}}});
  // A pick names the column, then the row. From [2,0], row 1 in column 1 gives [2,1], then row 0
  // in column 0 gives [0,1]; each change answers all columns, not just the one turned.
  ASSERT_FALSE(world({{"pick", {1, 1}}}));
  ASSERT_FALSE(world({{"pick", {0, 0}}}));
  auto changes = answers("change");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].message, Json::parse("[2,1]"));
  EXPECT_EQ(changes[1].message, Json::parse("[0,1]"));
  EXPECT_TRUE(changes[0].keepCallback);
  EXPECT_TRUE(changes[1].keepCallback);
  // The second column has rows 0 and 1 and there are columns 0 and 1 only. Refused picks leave the
  // value alone, as the confirm answer [0,1] below shows.
  EXPECT_EQ(world({{"pick", {1, 2}}}), "the picker has no row 2 in column 1");
  EXPECT_EQ(world({{"pick", {2, 0}}}), "the picker has no row 0 in column 2");
  ASSERT_FALSE(world({{"tap", 1}}));
  settle();
  ASSERT_EQ(answers("ok").size(), 1u);
  EXPECT_EQ(answers("ok")[0].message, Json::parse("[0,1]"));
  EXPECT_TRUE(answers("cancel").empty());
}

TEST_F(Wheel, CancelButtonAndBackdropAnswerZero) {
  for (const char* how : {"button", "backdrop", "world"}) {
    SCOPED_TRACE(how);
    show({{"range", range_}});
    rt::Ref<QXKXPickerView> s = sheet();
    ASSERT_TRUE(s);
    TouchDriver finger(window_.get());
    if (std::string(how) == "button") {
      UIButton* cancel = s->toolbar()->items()[1]->button();
      ASSERT_EQ(s->toolbar()->items()[1]->title(), "Cancel");
      ASSERT_TRUE(finger.tap(cancel, CGPointMake(5, 5)));
    } else if (std::string(how) == "backdrop") {
      // The point is near the top left of the sheet's view, away from the panel at the bottom.
      ASSERT_TRUE(finger.tap(s.get(), CGPointMake(20, 20)));
    } else {
      ASSERT_FALSE(world({{"cancel", true}}));
    }
    settle();
    auto a = answers("cancel");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].message, 0);
    EXPECT_EQ(a[0].status, 1);
    EXPECT_TRUE(answers("ok").empty());
    EXPECT_EQ(s->superview(), nullptr);
    // The test's own reference is dropped first, so it cannot be what keeps the sheet alive in the
    // check that follows.
    s = nullptr;
    EXPECT_FALSE(sheet());
    t_.sink().clear();
  }
}

TEST_F(Wheel, ConfirmingWhileTheSheetSlidesInAnswersOnceAndTheSheetStillLeaves) {
  // Called without moving the clock, so the taps below arrive while the sheet is still sliding in.
  callNow("showPicker", Json::array({{{"range", range_}}, "cancel", "ok", "change"}));
  rt::Ref<QXKXPickerView> s = sheet();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->isAnimating());
  ASSERT_TRUE(s->simulateTap(1).ok());
  ASSERT_TRUE(s->simulateTap(1).ok());  // a second confirm, still animating
  ASSERT_TRUE(s->simulateCancel().ok());
  // The first confirm wins: its answer goes out at once, and the second confirm and the cancel add
  // nothing.
  t_.loop().runUntilIdle();
  EXPECT_EQ(answers("ok").size(), 1u);
  EXPECT_TRUE(answers("cancel").empty());
  EXPECT_EQ(s->superview(), window_.get()) << "still sliding in";
  // Leaving takes two full durations from here: the slide in runs to its end first, and only then
  // does the slide out start.
  t_.loop().advance(seconds(QXKXPickerView::kAnimationDuration));
  t_.loop().runUntilIdle();
  EXPECT_TRUE(s->isAnimating()) << "now sliding out";
  t_.loop().advance(seconds(QXKXPickerView::kAnimationDuration));
  t_.loop().runUntilIdle();
  EXPECT_EQ(s->superview(), nullptr);
  EXPECT_EQ(answers("ok").size(), 1u);
}

TEST_F(Wheel, ASecondSheetWaitsUntilTheFirstHasLeftTheWindow) {
  show({{"range", range_}});
  rt::Ref<QXKXPickerView> first = sheet();
  ASSERT_TRUE(first);
  callNow("showPicker", Json::array({{{"range", range_}}, "cancel2", "ok2", "change2"}));
  EXPECT_EQ(sheet(), first) << "one sheet on screen";
  ASSERT_TRUE(first->simulateTap(1).ok());  // starts sliding out
  t_.loop().runUntilIdle();
  // The first sheet has been answered by now but is still in the window, and that alone is enough
  // for a new call to be ignored.
  callNow("showPicker", Json::array({{{"range", range_}}, "cancel2", "ok2", "change2"}));
  EXPECT_EQ(sheet(), first) << "still sliding out";
  t_.loop().advance(seconds(QXKXPickerView::kAnimationDuration));
  t_.loop().runUntilIdle();
  first = nullptr;
  EXPECT_FALSE(sheet());
  show({{"range", range_}});
  ASSERT_TRUE(sheet());
  // Tap 0 is the cancel button of the new sheet; its answer to "cancel" shows that this call was
  // taken up again.
  ASSERT_TRUE(sheet()->simulateTap(0).ok());
  settle();
  EXPECT_EQ(answers("cancel").size(), 1u);
  EXPECT_TRUE(answers("cancel2").empty()) << "the ignored calls answer nothing";
}

TEST_F(Wheel, UpdateWithOnlyAValueKeepsTheColumnsAndReselects) {
  show({{"range", range_}, {"value", {0, 0}}});
  call("updatePicker", Json::array({{{"value", {1, 1}}}}));
  EXPECT_EQ(selected(), (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(sheet()->dataRange(), range_);
  // A new range alone keeps the value [1,1]. The single column uses its first entry, row 1, which
  // is "y"; the second has no column left but is still part of the confirm answer.
  call("updatePicker", Json::array({{{"range", {{"x", "y", "z", "w"}}}}}));
  EXPECT_EQ(selected(), (std::vector<int64_t>{1}));
  EXPECT_EQ(selectedText(0), "y");
  ASSERT_TRUE(sheet()->simulateTap(1).ok());
  settle();
  EXPECT_EQ(answers("ok")[0].message, Json::parse("[1,1]"));
  call("updatePicker", Json::array({{{"value", {0}}}}));  // no sheet: nothing
  EXPECT_FALSE(sheet());
}

TEST_F(Wheel, TheSheetSitsAtTheBottomAboveTheSafeArea) {
  window_->setSafeAreaInsets(UIEdgeInsets{0, 0, 34, 0});
  show({{"range", range_}});
  CGRect screen = UIScreen::mainScreen()->bounds();
  CGRect f = sheet()->pickerView()->frame();
  // The bottom inset of 34 makes the panel taller, 294 in all, instead of pushing it up; the wheel
  // still starts right below the 44 high toolbar.
  EXPECT_EQ(f.size.height, 260 + 34);
  EXPECT_EQ(f.origin.y, screen.size.height - 294);
  EXPECT_EQ(sheet()->picker()->frame().origin.y, 44);
}

TEST_F(Wheel, AClosingWebViewTakesItsSheetWithoutAnswering) {
  t_.app()->appWindow()->createFrame("second", "second");
  // Called in the name of the second frame, so the sheet belongs to that one and the main frame
  // stays open when it is closed.
  callNow("showPicker", Json::array({{{"range", range_}}, "cancel", "ok", "change"}), "second");
  settle();
  EXPECT_EQ(SimulatedUser::shownDialogCount(), 1u);
  ASSERT_TRUE(t_.app()->appWindow()->closeFrame("second"));
  settle();
  EXPECT_EQ(SimulatedUser::shownDialogCount(), 0u);
  EXPECT_TRUE(t_.sink().answers().empty());
}

}  // namespace
}  // namespace vor
