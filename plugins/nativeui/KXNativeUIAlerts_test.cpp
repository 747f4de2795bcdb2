// alert:, confirm: and prompt: on both roads, their answers, and the plugin's lifetime.
#include <gtest/gtest.h>

#include "core/views/H5CoreAlertViewController.h"
#include "core/app/LMRAppWindow.h"
#include "core/data/QXLocalizable.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIAlertView.h"
#include "plugins/nativeui/testing/NativeUITestSupport.h"

namespace vor {
namespace {

using Alerts = NativeUITest;

// An empty list has no element 1, so message, callback id, title and button text all count as
// absent. The dialog must still show with its defaults.
TEST_F(Alerts, AlertWithoutArgumentsShowsAnEmptyTitleAndOneOKAndAnswersNothing) {
  call("alert", Json::array());
  auto* alert = topAs<UIAlertController>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "");
  // An absent message stays absent, while an absent title becomes the empty text; the two are not
  // interchangeable here.
  EXPECT_EQ(alert->message(), std::nullopt);
  EXPECT_EQ(alert->simulatedButtonTitles(), std::vector<std::string>{"OK"});
  tap(0);
  EXPECT_TRUE(t_.sink().answers().empty());
  EXPECT_EQ(top(), nullptr);
}

// The leading null fills element 0, which the action ignores. Its values come by position from the
// list in element 1: message, callback id, title, button text.
TEST_F(Alerts, AlertAnswersTheIndexInADictionary) {
  call("alert", Json::array({nullptr, {"Saved", "a1", "Note", "Fine"}}));
  auto* alert = topAs<UIAlertController>();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->alertTitle(), "Note");
  EXPECT_EQ(alert->message(), "Saved");
  EXPECT_EQ(alert->simulatedButtonTitles(), std::vector<std::string>{"Fine"});
  tap(0);
  auto a = answers("a1");
  ASSERT_EQ(a.size(), 1u);
  // Comparing the whole text also pins the key order and the false keepCallback. alert: wraps the
  // index in a dictionary, unlike confirm:, which answers the bare number.
  EXPECT_EQ(a[0].text, R"({"status":1,"message":{"index":0},"keepCallback":false})");
}

TEST_F(Alerts, LocalizedDefaultButtons) {
  // The translations are set just for the call and dropped before any assertion can leave the
  // test, so a failure does not carry "Gut" and "Nein" into later tests. It also shows that the
  // titles are looked up when the dialog is made.
  QXLocalizable::setUserTranslations({{"OK", "Gut"}, {"Cancel", "Nein"}});
  call("confirm", Json::array({nullptr, {"Sure?", "c1"}}));
  QXLocalizable::setUserTranslations({});
  ASSERT_NE(top(), nullptr);
  EXPECT_EQ(top()->simulatedButtonTitles(), (std::vector<std::string>{"Gut", "Nein"}));
}

// Which dialog confirm: shows, with which buttons, and what each tap answers.
TEST_F(Alerts, ConfirmDispatchesOnItsThirdElement) {
  // Manager rows expect a UIAlertController, Aligned rows an H5CoreAlertViewController.
  enum Kind { Manager, Aligned };
  struct Case {
    const char* name;
    Json list;
    Kind kind;
    std::vector<std::string> buttons;
    // 1 is top and 2 is bottom. Manager rows carry 0, which is not compared.
    int64_t align;
    // On an Aligned row nullopt means that the dialog has no title at all; a Manager row without a
    // title expects the empty text instead.
    std::optional<std::string> title;
  };
  const std::vector<std::string> okCancel = {"OK", "Cancel"};
  // The third element decides. A string is the title, and the fourth element gives the buttons. A
  // dictionary brings its own title and buttons, and only "top" or "bottom" leads to the aligned
  // dialog. Any other type is neither: the row with 7 gets an empty title, and its fourth element
  // {"Yes"} is not used, so OK and Cancel show. Missing, empty or non-list buttons also fall back
  // to those two.
  const Case cases[] = {
      {"a string title and buttons", {"m", "c", "Plan", {"Yes", "No", "Later"}}, Manager, {"Yes", "No", "Later"}, 0, "Plan"},
      {"a string title, buttons not a list", {"m", "c", "Plan", "Yes"}, Manager, okCancel, 0, "Plan"},
      {"options aligned top, empty buttons", {"m", "c", {{"title", "T"}, {"verticalAlign", "top"}, {"buttons", Json::array()}}},
       Aligned, okCancel, 1, "T"},
      {"options aligned bottom", {"m", "c", {{"verticalAlign", "bottom"}, {"buttons", {"A", "B", "C"}}}}, Aligned,
       {"A", "B", "C"}, 2, std::nullopt},
      {"options centred", {"m", "c", {{"title", "T"}, {"verticalAlign", "center"}}}, Manager, okCancel, 0, "T"},
      {"options without alignment", {"m", "c", {{"buttons", {"X"}}}}, Manager, {"X"}, 0, ""},
      {"options with an unknown alignment", {"m", "c", {{"verticalAlign", "middle"}}}, Manager, okCancel, 0, ""},
      {"options whose title is no string", {"m", "c", {{"title", 5}, {"verticalAlign", "top"}}}, Aligned, okCancel, 1,
       std::nullopt},
      {"a number", {"m", "c", 7, {"Yes"}}, Manager, okCancel, 0, ""},
      {"non-string buttons show as text", {"m", "c", "T", {1, true, nullptr, {{"a", 1}}, "x"}}, Manager,
       {"1", "true", "", R"({"a":1})", "x"}, 0, "T"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A dialog takes one choice, so each button needs a fresh dialog: the first row opens three,
    // with the ids c1, c2 and c3, and the second row goes on with c4 and c5.
    for (size_t i = 0; i < c.buttons.size(); ++i) {
      Json list = c.list;
      std::string cb = "c" + std::to_string(++n);
      // Replaces the row's placeholder "c", so that the answer found below can only come from this
      // round's dialog.
      list[1] = cb;
      call("confirm", Json::array({nullptr, list}));
      ASSERT_NE(top(), nullptr);
      EXPECT_EQ(top()->simulatedButtonTitles(), c.buttons);
      if (c.kind == Aligned) {
        auto* aligned = topAs<H5CoreAlertViewController>();
        ASSERT_NE(aligned, nullptr);
        EXPECT_EQ(aligned->verticalAlign(), c.align);
        EXPECT_EQ(aligned->alertTitle(), c.title);
        EXPECT_EQ(aligned->content(), "m");
        EXPECT_EQ(aligned->modalPresentationStyle(), UIModalPresentationOverFullScreen);
        // The aligned dialog is tracked by a record while it is up; after the tap the count must
        // be back to 0.
        EXPECT_EQ(plugin()->livePopTraceCountForTesting(), 1u);
      } else {
        auto* alert = topAs<UIAlertController>();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->alertTitle(), c.title.value_or(""));
        EXPECT_EQ(alert->message(), "m");
      }
      tap(static_cast<int64_t>(i));
      auto a = answers(cb);
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0].text, R"({"status":1,"message":)" + std::to_string(i) + R"(,"keepCallback":false})");
      EXPECT_EQ(top(), nullptr) << "the dialog left the screen";
      // The dialog must also be out of the presentation chain, not merely out of the simulated
      // user's reach, or it could block the next one.
      EXPECT_EQ(root_->presentedViewController(), nullptr);
      EXPECT_EQ(plugin()->livePopTraceCountForTesting(), 0u);
    }
  }
}

TEST_F(Alerts, ConfirmWithoutArgumentsStillShowsAndAnswersNothing) {
  for (Json args : {Json(), Json::array()}) {
    // A null value here stands for a call with no arguments whatever, which is a different case
    // from an empty list. This calls the page channel directly to pass that difference on, and so
    // has to settle by itself.
    auto r = t_.call("NativeUI", "confirm", args.is_null() ? std::nullopt : std::optional<Json>(args));
    ASSERT_TRUE(r.ok());
    settle();
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->simulatedButtonTitles(), (std::vector<std::string>{"OK", "Cancel"}));
    tap(1);
  }
  EXPECT_TRUE(t_.sink().answers().empty());
}

// A numeric callback id is taken in its text form, so 42 answers under "42".
TEST_F(Alerts, ConfirmTakesANumberAsItsCallbackId) {
  call("confirm", Json::array({nullptr, {"m", 42, "T"}}));
  tap(0);
  EXPECT_EQ(answers("42").size(), 1u);
}

// prompt: on the current road (alert controller) and the legacy one (alert view).
TEST_F(Alerts, PromptAnswersTextAndIndexOnBothRoads) {
  struct Case {
    const char* name;
    Json buttons;  // null: none given
    std::optional<std::string> typed;
    int64_t tapIndex;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"OK with text", nullptr, "Ann", 0, {"OK", "Cancel"}},
      {"Cancel with text", nullptr, "Ann", 1, {"OK", "Cancel"}},
      {"OK with an empty field", nullptr, std::nullopt, 0, {"OK", "Cancel"}},
      {"empty buttons mean the defaults", Json::array(), "x", 1, {"OK", "Cancel"}},
      {"the third of three buttons", {"A", "B", "C"}, "Bo", 2, {"A", "B", "C"}},
      {"non-string buttons", {7, "B"}, "q", 0, {"7", "B"}},
  };
  int n = 0;
  // 3 is the lowest version that uses alert controllers and 2 the highest that uses the legacy
  // view, so the two rounds sit on either side of the boundary. They use p1 to p6 and then p7 to
  // p12.
  for (int version : {3, 2}) {
    KWDeviceOSInfo::setSystemVersion(version);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on version " + std::to_string(version));
      std::string cb = "p" + std::to_string(++n);
      Json list = {"Your name?", cb, "Name", "e.g. Ann"};
      // With no buttons given, the list ends after the placeholder, which tests a missing element
      // and not one that is null.
      if (!c.buttons.is_null()) list.push_back(c.buttons);
      call("prompt", Json::array({nullptr, list}));
      SimulatedDialog* d = top();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->simulatedButtonTitles(), c.shown);
      if (version >= 3) {
        auto* alert = topAs<UIAlertController>();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->alertTitle(), "Name");
        EXPECT_EQ(alert->message(), "Your name?");
        ASSERT_EQ(alert->textFields().size(), 1u);
        EXPECT_EQ(alert->textFields()[0]->placeholder(), "e.g. Ann");
      } else {
        auto* view = topAs<UIAlertView>();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->title(), "Name");
        EXPECT_EQ(view->alertViewStyle(), UIAlertViewStylePlainTextInput);
        EXPECT_EQ(view->textFieldAtIndex(0)->placeholder(), "e.g. Ann");
        // On this road the prompt has a record. On the alert controller road it is kept without
        // one, so no count is checked there.
        EXPECT_EQ(plugin()->livePopTraceCountForTesting(), 1u);
      }
      // Rows without typed text leave the field untouched; the answer must then carry "" and not
      // null.
      if (c.typed) {
        ASSERT_TRUE(d->simulateTypeText(*c.typed).ok());
      }
      tap(c.tapIndex);
      auto a = answers(cb);
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0].status, 1);
      // Cancel is answered like any other button, text included: the second row gives "Ann" with
      // index 1.
      EXPECT_EQ(a[0].message, (Json{{"message", c.typed.value_or("")}, {"index", c.tapIndex}}));
      EXPECT_EQ(top(), nullptr);
      EXPECT_EQ(plugin()->livePopTraceCountForTesting(), 0u);
    }
  }
}

TEST_F(Alerts, PromptWithoutArgumentsShowsEmptyTextsAndAnswersNothing) {
  for (int version : {3, 2}) {
    KWDeviceOSInfo::setSystemVersion(version);
    call("prompt", Json::array());
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->simulatedButtonTitles(), (std::vector<std::string>{"OK", "Cancel"}));
    // Takes the dialog down by cancelling, so that the next version starts with an empty screen.
    ASSERT_TRUE(top()->simulateCancel().ok());
    settle();
  }
  EXPECT_TRUE(t_.sink().answers().empty());
}

TEST_F(Alerts, OnlyTheFirstChoiceCounts) {
  call("confirm", Json::array({nullptr, {"m", "c1", {{"verticalAlign", "top"}}}}));
  SimulatedDialog* d = top();
  ASSERT_NE(d, nullptr);
  // The raw pointer d is used again after the first tap, so this extra reference keeps the dialog
  // from being freed in between.
  rt::Ref<rt::Object> keep = keep_;
  ASSERT_TRUE(d->simulateTap(0).ok());
  // There is no settling between the taps: the dialog may still be leaving the screen, yet it must
  // refuse a second choice.
  EXPECT_FALSE(d->simulateTap(1).ok());
  settle();
  EXPECT_EQ(answers("c1").size(), 1u);
}

TEST_F(Alerts, AlertsShownOneAfterAnotherAreEachAnswered) {
  call("confirm", Json::array({nullptr, {"first", "c1"}}));
  ASSERT_NE(top(), nullptr);
  // Taps without settling, so that the next call arrives during the first dialog's dismissal.
  ASSERT_TRUE(top()->simulateTap(1).ok());
  // The page answers at once with a second dialog, while the first is still leaving.
  call("confirm", Json::array({nullptr, {"second", "c2"}}));
  auto* second = topAs<UIAlertController>();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->message(), "second");
  tap(0);
  EXPECT_EQ(answers("c1").at(0).message, 1);
  EXPECT_EQ(answers("c2").at(0).message, 0);
}

// The user answers as fast as the page asks: dialogs still appearing (or waiting for
// the one before to leave) are answered in order, each on its own callback.
TEST_F(Alerts, AnswersBeforeTheDialogsHaveSettledGoToTheRightDialog) {
  // An ASSERT inside a lambda leaves only the lambda, so the test goes on after a failed call; the
  // null checks on top() that follow are still needed.
  auto quick = [&](const std::string& action, Json args) {
    ASSERT_TRUE(t_.call("NativeUI", action, std::move(args)).ok());  // the clock does not move
  };
  for (int version : {3, 2}) {
    SCOPED_TRACE(version);
    KWDeviceOSInfo::setSystemVersion(version);
    // Both rounds use the same callback ids. Without clearing, at(0) would read the first round's
    // answers in the second.
    t_.sink().clear();
    quick("confirm", Json::array({nullptr, {"first", "c1", {{"verticalAlign", "top"}}}}));
    ASSERT_NE(top(), nullptr);
    ASSERT_TRUE(top()->simulateTap(1).ok());
    quick("prompt", Json::array({nullptr, {"second", "p1"}}));
    ASSERT_NE(top(), nullptr);
    EXPECT_EQ(top()->simulatedButtonTitles(), (std::vector<std::string>{"OK", "Cancel"}));
    ASSERT_TRUE(top()->simulateTypeText("fast").ok());
    ASSERT_TRUE(top()->simulateTap(0).ok());
    quick("confirm", Json::array({nullptr, {"third", "c2"}}));
    ASSERT_NE(top(), nullptr);
    ASSERT_TRUE(top()->simulateTap(0).ok());
    // The first settling since the round began: all three dialogs were asked for and answered
    // before any transition could finish.
    settle();
    EXPECT_EQ(answers("c1").at(0).message, 1);
    EXPECT_EQ(answers("p1").at(0).message, (Json{{"message", "fast"}, {"index", 0}}));
    EXPECT_EQ(answers("c2").at(0).message, 0);
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(root_->presentedViewController(), nullptr) << "every dialog left the screen";
  }
}

// A choice made after the plugin is gone answers nothing (the handlers hold it weakly).
TEST_F(Alerts, AChoiceAfterThePluginIsGoneAnswersNothing) {
  for (const char* action : {"alert", "confirm", "prompt"}) {
    SCOPED_TRACE(action);
    // Made by hand instead of through the page, so that the test decides when the plugin goes
    // away.
    auto plugin = rt::make<KXNativeUI>();
    plugin->initWithWebView(t_.app()->mainFrame().get(), t_.app().get());
    // The request carries a callback id and the main frame's id, so an empty result is not merely
    // due to a missing destination.
    auto m = rt::make<KXMethod>("NativeUI", action, Json::array({nullptr, {"m", "gone"}}), t_.mainFrameID());
    if (std::string(action) == "alert") plugin->alert(m.get());
    if (std::string(action) == "confirm") plugin->confirm(m.get());
    if (std::string(action) == "prompt") plugin->prompt(m.get());
    settle();
    ASSERT_NE(top(), nullptr);
    // Lets go of the plugin while its dialog is up. A handler that held it strongly would keep it
    // alive and answer "gone" on the tap.
    plugin = nullptr;
    tap(0);
  }
  EXPECT_TRUE(answers("gone").empty());
}

// The plugin's popups leave with its web view, unanswered; records whose popup is gone
// (a sheet the page closed) are skipped.
TEST_F(Alerts, PopupsCloseWithTheirWebViewWithoutAnswering) {
  // Held so that the frame's subviews can still be examined after it has closed.
  auto other = t_.app()->appWindow()->createFrame("second", "second");
  auto onOther = [&](const std::string& action, Json args) {
    call(action, std::move(args), "second");
  };
  // Opens the legacy kinds first and then switches to version 3 with them still up, so that one
  // closing has to take down popups of both roads.
  KWDeviceOSInfo::setSystemVersion(2);
  onOther("actionSheet", Json::array({nullptr, {{{"buttons", {{{"title", "A"}}}}, {"cancel", ""}}, "s5", "sheet5"}}));
  onOther("actionSheet", Json::array({nullptr, {{{"buttons", {{{"title", "A"}}}}}, "s5b", "closed"}}));
  onOther("_NativeObj_close", Json::array({"closed"}));
  onOther("prompt", Json::array({nullptr, {"m", "p4"}}));
  onOther("pickDate", Json::array({"k", {"d1"}}));
  KWDeviceOSInfo::setSystemVersion(3);
  onOther("confirm", Json::array({nullptr, {"m", "c3", {{"verticalAlign", "bottom"}}}}));
  onOther("actionSheet", Json::array({nullptr, {{{"title", "T"}}, "s6", "sheet6"}}));
  onOther("alert", Json::array({nullptr, {"m", "a0"}}));
  onOther("prompt", Json::array({nullptr, {"m", "p0"}}));
  // Three from version 2 (sheet5, the prompt, the date picker) and four from version 3 (confirm,
  // sheet6, alert, prompt). The sheet "closed" has already left.
  EXPECT_EQ(SimulatedUser::shownDialogCount(), 7u);
  // Closing the sheet "closed" answered -1 to s5b. That answer is dropped here, so that the check
  // below sees only what closing the frame sends.
  t_.sink().clear();

  ASSERT_TRUE(t_.app()->appWindow()->closeFrame("second"));
  settle();
  EXPECT_EQ(SimulatedUser::shownDialogCount(), 0u);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_TRUE(t_.sink().answers().empty());
  // Legacy sheets live in the frame's view and legacy alerts in the window, so both are searched
  // for views left behind.
  for (const auto& v : other->subviews()) EXPECT_EQ(dynamic_cast<UIActionSheet*>(v.get()), nullptr);
  for (const auto& v : window_->subviews()) EXPECT_EQ(dynamic_cast<UIAlertView*>(v.get()), nullptr);
}

TEST_F(Alerts, PopupsStillAppearingCloseWithTheirWebViewToo) {
  for (int version : {3, 2}) {
    KWDeviceOSInfo::setSystemVersion(version);
    auto frame = t_.app()->appWindow()->createFrame("second", "second");
    // Goes past the settling helper: the second dialog is requested while the first is still
    // appearing, and the frame closes before either has finished. Popups whose presentation is
    // still pending must be dismissed too.
    ASSERT_TRUE(t_.call("NativeUI", "alert", Json::array({nullptr, {"m", "x"}}), false, "second").ok());
    ASSERT_TRUE(t_.call("NativeUI", "confirm", Json::array({nullptr, {"m", "y", {{"verticalAlign", "top"}}}}), false,
                        "second").ok());
    ASSERT_TRUE(t_.app()->appWindow()->closeFrame("second"));
    settle();
    EXPECT_EQ(top(), nullptr);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(SimulatedUser::shownDialogCount(), 0u);
  }
  EXPECT_TRUE(t_.sink().answers().empty());
}

TEST_F(Alerts, AnotherFrameClosingLeavesThePluginItsFrame) {
  call("confirm", Json::array({nullptr, {"m", "c1", {{"verticalAlign", "top"}}}}));
  t_.app()->appWindow()->createFrame("second", "second");
  ASSERT_TRUE(t_.app()->appWindow()->closeFrame("second"));
  settle();
  // Closing "second" must not make this plugin let go of its own frame and application, since it
  // needs them to deliver the answer checked at the end.
  rt::Ref<KXNativeUI> p = plugin();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->JSFrameContext());
  EXPECT_TRUE(p->appContext());
  tap(0);
  EXPECT_EQ(answers("c1").size(), 1u);
}

}  // namespace
}  // namespace vor
