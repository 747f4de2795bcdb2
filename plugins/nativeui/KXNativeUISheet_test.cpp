// actionSheet: on both roads, popovers on large screens, and _NativeObj_close:.
#include <gtest/gtest.h>

#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIDevice.h"
#include "plugins/nativeui/testing/NativeUITestSupport.h"

namespace vor {
namespace {

// Fixture for the sheet tests: each test shows sheets through the plugin, acts on the topmost one
// as a user would, and reads back what the page's callback received.
class Sheets : public NativeUITest {
 protected:
  // Shows a sheet, taps `index` and returns the answer (null when none came).
  Json answerOf(const Json& options, int64_t index, const std::string& cb) {
    call("actionSheet", Json::array({nullptr, {options, cb}}));
    SimulatedDialog* d = top();
    // The two failure paths return a string, which can't equal the numeric answer callers compare
    // with, so the failed comparison prints the reason.
    if (!d) return "no sheet";
    tap(index);
    auto a = answers(cb);
    // Answers pile up per callback id until the sink is cleared, so every call needs an id not
    // used before; a reused one would count 2 here.
    if (a.size() != 1) return "answers: " + std::to_string(a.size());
    EXPECT_EQ(a[0].status, 1);
    return a[0].message;
  }
};

TEST_F(Sheets, CurrentRoadShowsCancelFirstAndAnswersPositions) {
  // Only A and B survive from the list: 5 is not a dictionary and the last entry has no title.
  // With the cancel button that makes three actions. An empty cancel text still asks for a cancel
  // button, which then gets the title "Cancel".
  Json options = {{"title", "Share"},
                  {"cancel", ""},
                  {"buttons", {{{"title", "A"}}, 5, {{"title", "B"}, {"style", "DESTRUCTIVE"}}, {{"style", "x"}}}}};
  call("actionSheet", Json::array({nullptr, {options, "probe"}}));
  auto* sheet = topAs<UIAlertController>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->preferredStyle(), UIAlertControllerStyleActionSheet);
  EXPECT_EQ(sheet->alertTitle(), "Share");
  ASSERT_EQ(sheet->actions().size(), 3u);
  EXPECT_EQ(sheet->simulatedButtonTitles(), (std::vector<std::string>{"Cancel", "A", "B"}));
  EXPECT_EQ(sheet->actions()[0]->style(), UIAlertActionStyleCancel);
  EXPECT_EQ(sheet->actions()[1]->style(), UIAlertActionStyleDefault);
  EXPECT_EQ(sheet->actions()[2]->style(), UIAlertActionStyleDestructive);
  EXPECT_EQ(sheet->popoverPresentationController(), nullptr) << "no popover on a phone";
  ASSERT_TRUE(sheet->simulateCancel().ok());
  settle();
  // Cancelling answers 0, and the record of the pending popup is gone once the answer is out.
  EXPECT_EQ(answers("probe").at(0).message, 0);
  EXPECT_EQ(plugin()->livePopTraceCountForTesting(), 0u);
  // On this road the shown position is itself the answer: Cancel at 0 gives 0, A at 1 gives 1, B
  // at 2 gives 2.
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(answerOf(options, i, "t" + std::to_string(i)), i);
}

TEST_F(Sheets, CurrentRoadWithNothingToShowShowsNothing) {
  // The last case has the right keys with wrong types: a number as cancel text, and a button list
  // holding a number and a button whose title is a number. None of it is accepted, so it counts as
  // nothing to show.
  for (Json options : {Json::object(), Json(5), Json("title"), Json{{"cancel", 1}, {"buttons", {1, {{"title", 2}}}}}}) {
    SCOPED_TRACE(options.dump());
    call("actionSheet", Json::array({nullptr, {options, "none", "p"}}));
    EXPECT_EQ(top(), nullptr);
  }
  EXPECT_TRUE(answers("none").empty());
  // The call carried the page id "p", yet nothing is registered under it, because no sheet came
  // up.
  EXPECT_FALSE(plugin()->hasNativeObjArrayForTesting());
}

TEST_F(Sheets, CurrentRoadWithOnlyATitleShowsIt) {
  call("actionSheet", Json::array({nullptr, {{{"title", "Just this"}}, "t"}}));
  auto* sheet = topAs<UIAlertController>();
  ASSERT_NE(sheet, nullptr);
  // A title alone is enough for a sheet, even though it leaves nothing to tap.
  EXPECT_TRUE(sheet->actions().empty());
}

// The legacy sheet shows its destructive button first and its cancel button last; the
// answer is still the 1-based position of the tapped title among the accepted buttons.
TEST_F(Sheets, LegacyIndexMappingAnswersThePositionOfTheTitleShown) {
  // System version 2 selects the UIActionSheet road; tests in this file that leave the version
  // alone get a UIAlertController.
  KWDeviceOSInfo::setSystemVersion(2);
  struct Button {
    std::string title;
    bool destructive;
  };
  // Buttons are listed in the page's order. Titles must differ within a case and from the cancel
  // text, because the expected answer is looked up by title.
  struct Case {
    const char* name;
    std::vector<Button> buttons;
    bool cancel;
  };
  const Case cases[] = {
      {"destructive in the middle, with cancel", {{"X", false}, {"Y", true}, {"Z", false}}, true},
      {"destructive first", {{"Y", true}, {"X", false}, {"Z", false}}, true},
      {"destructive last", {{"X", false}, {"Z", false}, {"Y", true}}, true},
      {"destructive last, no cancel", {{"X", false}, {"Z", false}, {"Y", true}}, false},
      {"two destructive", {{"X", false}, {"Y", true}, {"Z", true}, {"W", false}}, true},
      {"two destructive, no cancel", {{"Y", true}, {"X", false}, {"Z", true}}, false},
      {"no destructive", {{"X", false}, {"Y", false}, {"Z", false}}, true},
      {"no destructive, no cancel", {{"X", false}, {"Y", false}}, false},
      {"only destructive", {{"Y", true}}, true},
      {"only cancel", {}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rejects stand before the real buttons, so a mapping that counted raw positions would
    // answer 3 instead of 1 for the first accepted button.
    Json buttons = Json::array({7, {{"style", "destructive"}}});  // never accepted, never counted
    for (const Button& b : c.buttons) {
      Json button = {{"title", b.title}};
      // The spelling differs on purpose from "destructive" and "DESTRUCTIVE" in the other tests:
      // letter case in the style does not matter.
      if (b.destructive) button["style"] = "Destructive";
      buttons.push_back(button);
    }
    Json options = {{"title", "T"}, {"buttons", buttons}};
    if (c.cancel) options["cancel"] = "Never mind";
    size_t shownCount = c.buttons.size() + (c.cancel ? 1 : 0);
    // A tap closes the sheet, so each shown position gets a new sheet and a new callback id.
    for (size_t shown = 0; shown < shownCount; ++shown) {
      std::string cb = "l" + std::to_string(++n);
      call("actionSheet", Json::array({nullptr, {options, cb}}));
      auto* sheet = topAs<UIActionSheet>();
      ASSERT_NE(sheet, nullptr);
      ASSERT_EQ(static_cast<size_t>(sheet->numberOfButtons()), shownCount);
      std::string title = sheet->buttonTitleAtIndex(static_cast<int64_t>(shown)).value();
      // In the first case the sheet shows Y, X, Z, Never mind. Position 0 reads "Y", found at i =
      // 1, so 2 is expected; position 3 matches no button title and stays 0.
      int64_t expected = 0;  // the cancel button
      for (size_t i = 0; i < c.buttons.size(); ++i) {
        if (c.buttons[i].title == title) expected = static_cast<int64_t>(i) + 1;
      }
      // With three buttons and a cancel there are 4 shown, so the cancel index is 3. Without a
      // cancel text the index is not checked.
      if (c.cancel) {
        EXPECT_EQ(sheet->cancelButtonIndex(), static_cast<int64_t>(shownCount) - 1);
      }
      tap(static_cast<int64_t>(shown));
      auto a = answers(cb);
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0].message, expected) << "tapped \"" << title << "\" at " << shown;
    }
  }
  EXPECT_EQ(plugin()->livePopTraceCountForTesting(), 0u);
}

TEST_F(Sheets, LegacySheetShowsTheExampleOrder) {
  KWDeviceOSInfo::setSystemVersion(2);
  Json options = {{"cancel", ""},
                  {"buttons", {{{"title", "X"}}, {{"title", "Y"}, {"style", "destructive"}}, {{"title", "Z"}}}}};
  call("actionSheet", Json::array({nullptr, {options, "c"}}));
  auto* sheet = topAs<UIActionSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->simulatedButtonTitles(), (std::vector<std::string>{"Y", "X", "Z", "Cancel"}));
  EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
  EXPECT_EQ(sheet->superview().get(), t_.app()->mainFrame().get()) << "shown in the calling frame";
  // Indexed by shown position: Y is the page's second button, X its first, Z its third, and Cancel
  // answers 0.
  const int64_t expected[] = {2, 1, 3, 0};
  for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(answerOf(options, i, "e" + std::to_string(i)), expected[i]);
}

TEST_F(Sheets, LegacySheetWithoutOptionsIsEmpty) {
  KWDeviceOSInfo::setSystemVersion(2);
  // Null options still bring up an empty sheet on this road, while the current road shows nothing
  // when there is nothing to show.
  call("actionSheet", Json::array({nullptr, {nullptr, "c", "p"}}));
  auto* sheet = topAs<UIActionSheet>();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->numberOfButtons(), 0);
  // Without a cancel button the user has no way out, so the sheet stays until the page closes it
  // by its id "p"; that answers -1, distinct from the 0 of a cancel.
  EXPECT_FALSE(sheet->simulateCancel().ok());
  call("_NativeObj_close", Json::array({"p"}));
  EXPECT_EQ(top(), nullptr);
  EXPECT_EQ(answers("c").at(0).message, -1);
}

TEST_F(Sheets, PopoverOnLargeScreens) {
  // The pad idiom is what gives the sheet a popover controller; on a phone it is null.
  UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(UIUserInterfaceIdiomPad);
  rt::Ref<LMRCoreAppFrame> frame = t_.app()->mainFrame();
  frame->setFrame(CGRectMake(0, 0, 400, 300));
  struct Case {
    const char* name;
    Json popover;
    CGRect expected;
  };
  // The fallback is a 1 by 1 rectangle at the middle of the frame's bottom edge: 400 / 2 = 200
  // across, 300 down. A number given as text, "20", is accepted, and a zero width discards the
  // whole rectangle, not just the width.
  const Case cases[] = {
      {"a rectangle", {{"left", 10}, {"top", "20"}, {"width", 30.5}, {"height", 40}}, CGRectMake(10, 20, 30.5, 40)},
      {"width 0 counts as absent", {{"left", 10}, {"top", 20}, {"width", 0}, {"height", 40}}, CGRectMake(200, 300, 1, 1)},
      {"no popover", nullptr, CGRectMake(200, 300, 1, 1)},
      {"not a dictionary", Json::array({1, 2, 3, 4}), CGRectMake(200, 300, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json options = {{"buttons", {{{"title", "A"}}}}};
    // A null popover in the table means the key is left out of the options altogether.
    if (!c.popover.is_null()) options["popover"] = c.popover;
    call("actionSheet", Json::array({nullptr, {options, "c"}}));
    auto* sheet = topAs<UIAlertController>();
    ASSERT_NE(sheet, nullptr);
    UIPopoverPresentationController* popover = sheet->popoverPresentationController();
    ASSERT_NE(popover, nullptr);
    // The frame has no superview here: the top web view is the source (the same frame).
    EXPECT_EQ(popover->sourceView().get(), frame.get());
    EXPECT_TRUE(CGRectEqualToRect(popover->sourceRect(), c.expected))
        << popover->sourceRect().origin.x << "," << popover->sourceRect().origin.y << " "
        << popover->sourceRect().size.width << "x" << popover->sourceRect().size.height;
    // All four arrow directions together: up 1, down 2, left 4, right 8.
    EXPECT_EQ(popover->permittedArrowDirections(), 15u);
    // Tapping outside a popover closes it without an action; the cancel-less sheet
    // answers nothing.
    ASSERT_TRUE(sheet->simulateCancel().ok());
    settle();
  }
  EXPECT_TRUE(answers("c").empty());
}

TEST_F(Sheets, PopoverSourceFallsBackToTheTopWebViewThenTheWindowsView) {
  UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(UIUserInterfaceIdiomPad);
  auto container = rt::make<UIView>(CGRectMake(0, 0, 320, 480));
  t_.app()->appWindow()->setContentView(container);
  rt::Ref<LMRCoreAppFrame> frame = t_.app()->mainFrame();
  container->addSubview(frame.get());
  Json options = {{"buttons", {{{"title", "A"}}}}};
  call("actionSheet", Json::array({nullptr, {options, "c"}}));
  ASSERT_NE(topAs<UIAlertController>(), nullptr);
  EXPECT_EQ(topAs<UIAlertController>()->popoverPresentationController()->sourceView().get(), frame.get());
  // Closes the first sheet, so that the lookups below can only find the second one.
  tap(0);
  // A hidden frame outside any view: no top web view, so the window's view.
  frame->removeFromSuperview();
  // Taking the frame out of its view is not enough: in the popover test above a frame without a
  // superview still serves as the source.
  frame->setHidden(true);
  call("actionSheet", Json::array({nullptr, {options, "c"}}));
  ASSERT_NE(topAs<UIAlertController>(), nullptr);
  auto* popover = topAs<UIAlertController>()->popoverPresentationController();
  EXPECT_EQ(popover->sourceView().get(), container.get());
  // Again the middle of the bottom edge, now of the 320 by 480 container: 320 / 2 = 160 across,
  // 480 down.
  EXPECT_TRUE(CGRectEqualToRect(popover->sourceRect(), CGRectMake(160, 480, 1, 1)));
  tap(0);
}

TEST_F(Sheets, ThePageClosesItsSheets) {
  // Version 3 takes the UIAlertController road and 2 the legacy one; page closing must behave the
  // same on both. The sink is cleared each round because the callback ids repeat.
  for (int version : {3, 2}) {
    SCOPED_TRACE(version);
    KWDeviceOSInfo::setSystemVersion(version);
    t_.sink().clear();
    Json options = {{"cancel", ""}, {"buttons", {{{"title", "A"}}}}};
    // An unknown id, and a close before any sheet, do nothing.
    call("_NativeObj_close", Json::array({"nobody"}));
    call("actionSheet", Json::array({nullptr, {options, "s1", "one"}}));
    call("actionSheet", Json::array({nullptr, {options, "s2", "two"}}));
    call("actionSheet", Json::array({nullptr, {options, "s3"}}));  // no page id: not closable
    // Only "one" and "two" count, since the third sheet came without a page id.
    EXPECT_EQ(plugin()->nativeObjCountForTesting(), 2u);
    call("_NativeObj_close", Json::array({"nobody"}));
    EXPECT_EQ(plugin()->nativeObjCountForTesting(), 2u);
    EXPECT_TRUE(t_.sink().answers().empty());

    // The button is found by title because its place depends on the road: the current one shows
    // Cancel, A (position 1), the legacy one A, Cancel (position 0). Both answer 1.
    auto tapA = [&] {
      ASSERT_NE(top(), nullptr);
      auto titles = top()->simulatedButtonTitles();
      tap(std::find(titles.begin(), titles.end(), "A") - titles.begin());
    };
    tapA();  // the user answers the top sheet (s3)
    EXPECT_EQ(answers("s3").at(0).message, 1);
    tapA();  // and then s2, which stays registered
    EXPECT_EQ(answers("s2").at(0).message, 1);
    EXPECT_EQ(plugin()->nativeObjCountForTesting(), 2u);

    call("_NativeObj_close", Json::array({"two"}));  // answered already: -1 again, as pages expect
    ASSERT_EQ(answers("s2").size(), 2u);
    EXPECT_EQ(answers("s2")[1].message, -1);
    call("_NativeObj_close", Json::array({"two"}));  // a second close does nothing
    EXPECT_EQ(answers("s2").size(), 2u);
    // "one" is still registered, so the array stays; it goes away with its last entry.
    EXPECT_TRUE(plugin()->hasNativeObjArrayForTesting());

    ASSERT_NE(top(), nullptr);
    call("_NativeObj_close", Json::array({"one"}));  // on screen: closed, -1
    EXPECT_EQ(top(), nullptr);
    ASSERT_EQ(answers("s1").size(), 1u);
    // Compares the raw text, which pins the exact form the page receives, including the order of
    // the keys.
    EXPECT_EQ(answers("s1")[0].text, R"({"status":1,"message":-1,"keepCallback":false})");
    EXPECT_FALSE(plugin()->hasNativeObjArrayForTesting()) << "released once empty";
    EXPECT_EQ(plugin()->livePopTraceCountForTesting(), 0u);
  }
}

TEST_F(Sheets, ANumberServesAsPageId) {
  // The page id 12 is a number both here and in the close call, and the two must meet although ids
  // are strings elsewhere.
  call("actionSheet", Json::array({nullptr, {{{"title", "T"}}, "s", 12}}));
  call("_NativeObj_close", Json::array({12}));
  EXPECT_EQ(answers("s").at(0).message, -1);
}

}  // namespace
}  // namespace vor
