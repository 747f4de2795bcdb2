// The platform's dialogs as the simulated user works them: alert controllers, legacy
// alert views and action sheets, and the registry of what is shown.
#include <gtest/gtest.h>

#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

// Gives each test a key window with a plain root controller to present from, and records in
// chosen_ the titles of the alert actions that ran.
class UIDialogsTest : public vor::UIFixture {
 protected:
  UIDialogsTest() : root_(rt::make<UIViewController>()), window_(makeKeyWindow(root_.get())) {}

  rt::Ref<UIAlertController> alert(std::vector<std::pair<std::string, UIAlertActionStyle>> actions,
                                   UIAlertControllerStyle style = UIAlertControllerStyleAlert) {
    auto a = UIAlertController::alertControllerWithTitle("T", "M", style);
    for (const auto& [title, s] : actions) {
      // The title is copied into the closure because the handler runs long after the actions
      // vector is gone.
      a->addAction(UIAlertAction::actionWithTitle(title, s, [this, t = title](UIAlertAction*) { chosen_.push_back(t); }));
    }
    return a;
  }
  // Runs the work already queued, then moves the clock on a second so that animated presentations
  // and dismissals can finish.
  void settle() {
    loop().runUntilIdle();
    loop().advance(vor::seconds(1));
  }

  rt::Ref<UIViewController> root_;
  rt::Ref<UIWindow> window_;
  std::vector<std::string> chosen_;
};

// Serves as delegate for both legacy dialogs and logs the callbacks with their button index, so
// tests can check their order as well as their number.
struct Recorder : rt::Object, UIAlertViewDelegate, UIActionSheetDelegate {
  std::vector<std::string> calls;
  void alertViewClickedButtonAtIndex(UIAlertView*, int64_t i) override { calls.push_back("clicked " + std::to_string(i)); }
  void alertViewDidDismissWithButtonIndex(UIAlertView*, int64_t i) override {
    calls.push_back("dismissed " + std::to_string(i));
  }
  void actionSheetClickedButtonAtIndex(UIActionSheet*, int64_t i) override {
    calls.push_back("clicked " + std::to_string(i));
  }
  void actionSheetDidDismissWithButtonIndex(UIActionSheet*, int64_t i) override {
    calls.push_back("dismissed " + std::to_string(i));
  }
};

TEST_F(UIDialogsTest, AnAlertsActionRunsOnceAndTheAlertLeaves) {
  // "Again" is a second cancel action and is not added, which leaves Yes at 0 and No at 1. That is
  // why the tap on index 2 below fails.
  auto a = alert({{"Yes", UIAlertActionStyleDefault}, {"No", UIAlertActionStyleCancel}, {"Again", UIAlertActionStyleCancel}});
  EXPECT_EQ(a->actions().size(), 2u) << "one cancel action at most";
  root_->presentViewController(a.get(), true, nullptr);
  rt::Ref<rt::Object> keep;
  EXPECT_EQ(vor::SimulatedUser::topDialog(keep), a.get());
  EXPECT_FALSE(a->simulateTap(2).ok());
  ASSERT_TRUE(a->simulateCancel().ok());
  // Asked before settle(), while the alert may still be leaving: a second answer must be refused
  // from the moment of the first, so only "No" ends up in chosen_.
  EXPECT_FALSE(a->simulateTap(0).ok()) << "answered already";
  settle();
  EXPECT_EQ(chosen_, std::vector<std::string>{"No"});
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(vor::SimulatedUser::topDialog(keep), nullptr);
  EXPECT_FALSE(a->simulateTap(0).ok()) << "gone";
}

TEST_F(UIDialogsTest, AnAlertAnsweredBeforeItAppearedLeavesOnceItHas) {
  auto first = alert({{"A", UIAlertActionStyleDefault}});
  auto second = alert({{"B", UIAlertActionStyleDefault}});
  root_->presentViewController(first.get(), true, nullptr);
  first->presentViewController(second.get(), true, nullptr);  // waits for the first
  // The second alert is still waiting to be presented, so the test registers it as shown by hand
  // in order to answer it early.
  vor::SimulatedUser::dialogShown(second.get(), second.get());
  ASSERT_TRUE(second->simulateTap(0).ok());
  settle();
  EXPECT_EQ(chosen_, std::vector<std::string>{"B"});
  EXPECT_EQ(first->presentedViewController(), nullptr);
  // Only the answered alert goes away. The first one was not answered and stays presented.
  EXPECT_EQ(root_->presentedViewController(), first.get());
}

TEST_F(UIDialogsTest, TextFieldsAndPopoversBelongToTheirStyles) {
  auto a = alert({{"OK", UIAlertActionStyleDefault}});
  a->addTextFieldWithConfigurationHandler([](UITextField* f) { f->setPlaceholder("name"); });
  ASSERT_EQ(a->textFields().size(), 1u);
  EXPECT_EQ(a->popoverPresentationController(), nullptr);
  auto sheet = alert({{"OK", UIAlertActionStyleDefault}}, UIAlertControllerStyleActionSheet);
  // An action sheet takes no text fields, so this call must leave the list empty. The null handler
  // must be accepted as well.
  sheet->addTextFieldWithConfigurationHandler(nullptr);
  EXPECT_TRUE(sheet->textFields().empty());
  EXPECT_EQ(sheet->popoverPresentationController(), nullptr) << "a phone";
  // The same sheet object now has a popover controller, so the idiom is looked at when asked and
  // not fixed when the sheet is made.
  UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(UIUserInterfaceIdiomPad);
  ASSERT_NE(sheet->popoverPresentationController(), nullptr);
  // Tapping outside a popover without a cancel action closes it with no action.
  root_->presentViewController(sheet.get(), false, nullptr);
  settle();
  // The sheet has only "OK", so cancelling stands for a tap outside the popover. It succeeds and
  // closes the sheet without running a handler.
  ASSERT_TRUE(sheet->simulateCancel().ok());
  settle();
  EXPECT_TRUE(chosen_.empty());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(UIDialogsTest, LegacyAlertViewTellsItsDelegateClickThenDismiss) {
  auto d = rt::make<Recorder>();
  auto v = rt::make<UIAlertView>();
  v->setDelegate(d.get());
  v->setAlertViewStyle(UIAlertViewStylePlainTextInput);
  EXPECT_EQ(v->addButtonWithTitle("OK"), 0);
  // addButtonWithTitle returns the index of the new button, here 1, which is then marked as the
  // cancel button.
  v->setCancelButtonIndex(v->addButtonWithTitle("Cancel"));
  ASSERT_NE(v->textFieldAtIndex(0), nullptr);
  // The plain text style has a single field, so index 1 gives null.
  EXPECT_EQ(v->textFieldAtIndex(1), nullptr);
  EXPECT_FALSE(v->simulateTap(0).ok()) << "not shown yet";
  v->show();
  EXPECT_EQ(v->superview().get(), window_.get());
  ASSERT_TRUE(v->simulateTypeText("hi").ok());
  ASSERT_TRUE(v->simulateCancel().ok());
  // No settle() is needed before this check: both delegate calls, and the removal from the window,
  // happen within simulateCancel. The click is reported before the dismissal.
  EXPECT_EQ(d->calls, (std::vector<std::string>{"clicked 1", "dismissed 1"}));
  EXPECT_EQ(v->textFieldAtIndex(0)->text(), "hi");
  EXPECT_EQ(v->superview(), nullptr);
  // The delegate is held weakly.
  auto v2 = rt::make<UIAlertView>();
  v2->setDelegate(d.get());
  v2->addButtonWithTitle("OK");
  v2->show();
  // Releases the last reference to the delegate while the alert is showing. The alert must then
  // report no delegate and still accept a tap.
  d = nullptr;
  EXPECT_EQ(v2->delegate(), nullptr);
  EXPECT_TRUE(v2->simulateTap(0).ok());
}

TEST_F(UIDialogsTest, LegacyActionSheetIndicesAndDismissals) {
  auto d = rt::make<Recorder>();
  auto s = UIActionSheet::sheetWithTitle("T", d.get(), "Cancel", "Delete", {"A", "B"});
  // The destructive button comes first and the cancel button last, with the others between them in
  // the order given.
  EXPECT_EQ(s->simulatedButtonTitles(), (std::vector<std::string>{"Delete", "A", "B", "Cancel"}));
  EXPECT_EQ(s->destructiveButtonIndex(), 0);
  EXPECT_EQ(s->cancelButtonIndex(), 3);
  // A button added later goes after the cancel button, so cancel at 3 is no longer the last index.
  EXPECT_EQ(s->addButtonWithTitle("C"), 4);
  s->showInView(root_->view().get());
  ASSERT_TRUE(s->simulateTap(2).ok());
  EXPECT_EQ(d->calls, (std::vector<std::string>{"clicked 2", "dismissed 2"}));
  d->calls.clear();
  // With neither a cancel nor a destructive title, both indices are -1, meaning no such button.
  auto s2 = UIActionSheet::sheetWithTitle(std::nullopt, d.get(), std::nullopt, std::nullopt, {"A"});
  EXPECT_EQ(s2->cancelButtonIndex(), -1);
  EXPECT_EQ(s2->destructiveButtonIndex(), -1);
  s2->showInView(root_->view().get());
  // The index passed in is handed on to the dismissal callback, even when it is -1 and names no
  // button.
  s2->dismissWithClickedButtonIndex(-1, true);  // closed by code: no click
  EXPECT_EQ(d->calls, (std::vector<std::string>{"dismissed -1"}));
  EXPECT_FALSE(s2->simulateTap(0).ok());
}

TEST_F(UIDialogsTest, TheTopDialogIsTheLastShownThatStillLives) {
  rt::Ref<rt::Object> keep;
  auto a = rt::make<UIAlertView>();
  a->addButtonWithTitle("A");
  a->show();
  {
    auto b = rt::make<UIAlertView>();
    b->addButtonWithTitle("B");
    // Registers b without showing it in a window, so that no view hierarchy keeps it alive past
    // this block.
    vor::SimulatedUser::dialogShown(b.get(), b.get());
    EXPECT_EQ(vor::SimulatedUser::topDialog(keep), b.get());
    // topDialog has put a strong reference to b in keep. Without clearing it, b would outlive the
    // block and still be found as the top dialog.
    keep = nullptr;
  }
  EXPECT_EQ(vor::SimulatedUser::topDialog(keep), a.get()) << "a dialog that died is not found";
  // The dead dialog no longer counts either, so only a is left.
  EXPECT_EQ(vor::SimulatedUser::shownDialogCount(), 1u);
}

}  // namespace
