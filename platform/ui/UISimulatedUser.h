// The simulated user's hands on the dialogs the platform shows: alerts, action sheets
// and pickers register while they are on screen, and tests and the page channel's world
// events reach the top one (the one shown last that is still shown) through here.
//
// A dialog registers itself with `dialogShown` when it is asked onto the screen (a
// presentation waiting for the window's running transitions counts: the user's answer
// then takes effect in order) and `dialogGone` when it leaves; the registry holds it weakly, so a dialog that dies unregistered is simply no
// longer found. Its operations answer an error text when the dialog cannot do them
// (a button index out of range, no text field, not a picker).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/Result.h"

namespace vor {

class SimulatedDialog {
 public:
  virtual ~SimulatedDialog() = default;
  // "alert", "actionSheet", "datePicker".
  virtual std::string simulatedKind() const = 0;
  // The buttons' titles in the order a tap counts them.
  virtual std::vector<std::string> simulatedButtonTitles() const = 0;
  virtual Result<void> simulateTap(int64_t index) = 0;
  virtual Result<void> simulateCancel() = 0;
  // Answered already (it may still be leaving the screen): nothing is presented over
  // it any more.
  virtual bool simulatedAnswered() const { return false; }
  virtual Result<void> simulateTypeText(const std::string& text) {
    (void)text;
    return Result<void>::failure(1, "the " + simulatedKind() + " has no text field");
  }
  // `when`: seconds since 1970.
  virtual Result<void> simulatePickDate(double when) {
    (void)when;
    return Result<void>::failure(1, "the " + simulatedKind() + " is not a date picker");
  }
  // A time of day on the picker's current day.
  virtual Result<void> simulatePickTime(int hour, int minute, int second) {
    (void)hour, (void)minute, (void)second;
    return Result<void>::failure(1, "the " + simulatedKind() + " is not a date picker");
  }
  // A tap on the dimmed backdrop around the dialog (where it has one).
  virtual Result<void> simulateBackdropTap() {
    return Result<void>::failure(1, "the " + simulatedKind() + " has no backdrop");
  }
  // Turns wheel `column` until row `row` settles.
  virtual Result<void> simulatePickRow(int64_t column, int64_t row) {
    (void)column, (void)row;
    return Result<void>::failure(1, "the " + simulatedKind() + " has no wheel");
  }
};

namespace SimulatedUser {

// `owner` is the object that `dialog` belongs to (usually the same object); it decides
// the dialog's lifetime. Showing a dialog again moves it to the top.
void dialogShown(rt::Object* owner, SimulatedDialog* dialog);
void dialogGone(SimulatedDialog* dialog);

// The top dialog, kept alive by `keep`; null when none is shown.
SimulatedDialog* topDialog(rt::Ref<rt::Object>& keep);
// How many dialogs are shown.
size_t shownDialogCount();

}  // namespace SimulatedUser
}  // namespace vor
