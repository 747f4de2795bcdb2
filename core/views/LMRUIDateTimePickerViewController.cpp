/*
 * Runs a date picker as a panel laid over a host view and reports its outcome to a delegate.
 * Setters only store state; loadView turns that state into the panel's text, so title, mode, date
 * and limits belong before showFormRect. Showing registers the picker with the simulated user,
 * whose taps and picks are refused unless shown_ is set. Accepted answers end in finish, which
 * takes the picker down before it tells the delegate, while dismissWithoutAnswer takes it down
 * silently.
 */
#include "core/views/LMRUIDateTimePickerViewController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/data/QXKWDate.h"
#include "core/data/QXLocalizable.h"
#include "platform/ui/UIAlertPanelView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(LMRUIDateTimePickerViewController, UIViewController)

namespace {
constexpr double kMaxCountDown = 23 * 3600 + 59 * 60;
}

LMRUIDateTimePickerViewController::LMRUIDateTimePickerViewController() : date_(QXKWDate::now()) {}

LMRUIDateTimePickerViewController::~LMRUIDateTimePickerViewController() { vor::SimulatedUser::dialogGone(this); }

LMRUIDateTimePickerViewControllerDelegate* LMRUIDateTimePickerViewController::pickDelegate() const {
  return delegateOwner_.lock() ? delegate_ : nullptr;
}

void LMRUIDateTimePickerViewController::setPickDelegate(LMRUIDateTimePickerViewControllerDelegate* delegate) {
  // The cast finds the runtime object behind the delegate; a delegate that is not one gives null
  // and is dropped, since its lifetime could not be followed.
  auto* owner = dynamic_cast<rt::Object*>(delegate);
  delegateOwner_ = owner;
  delegate_ = owner ? delegate : nullptr;
}

void LMRUIDateTimePickerViewController::setCountDownDuration(double seconds) {
  // NaN would pass through std::clamp unchanged, and loadView could not convert it to int.
  if (std::isnan(seconds)) seconds = 0;
  // Whole minutes only, rounded down: 125 becomes 120, -5 becomes 0 and 90000 becomes 86340.
  countDown_ = std::clamp(std::floor(seconds / 60) * 60, 0.0, kMaxCountDown);
}

double LMRUIDateTimePickerViewController::clamp(double date) const {
  if (mode_ == UIDatePickerModeCountDownTimer) return date;
  // The maximum is applied last, so it wins if the limits cross.
  if (minimum_ && date < *minimum_) date = *minimum_;
  if (maximum_ && date > *maximum_) date = *maximum_;
  return date;
}

double LMRUIDateTimePickerViewController::shownDate() const { return clamp(date_); }

void LMRUIDateTimePickerViewController::showFormRect(CGRect rect, UIView* view) {
  if (shown_) return;
  anchor_ = rect;
  rt::Ref<UIView> host(view);
  if (!host) host = UIApplication::sharedApplication()->keyWindow();
  loadViewIfNeeded();
  if (host) {
    this->view()->setFrame(host->bounds());
    host->addSubview(this->view().get());
  }
  // Set even when no host was found, so the simulated user can still answer.
  shown_ = true;
  vor::SimulatedUser::dialogShown(this, this);
}

void LMRUIDateTimePickerViewController::dismissWithoutAnswer() {
  shown_ = false;
  vor::SimulatedUser::dialogGone(this);
  if (rt::Ref<UIView> v = viewIfLoaded()) v->removeFromSuperview();
}

void LMRUIDateTimePickerViewController::loadView() {
  auto panel = rt::make<UIAlertPanelView>(UIScreen::mainScreen()->bounds());
  std::string shown;
  if (mode_ == UIDatePickerModeCountDownTimer) {
    char buf[32];
    auto minutes = static_cast<int>(countDown_ / 60);
    // A duration of 5400 seconds is 90 minutes, shown as "1 h 30 min".
    std::snprintf(buf, sizeof buf, "%d h %02d min", minutes / 60, minutes % 60);
    shown = buf;
  } else {
    shown = QXKWDate::formatDate(shownDate());
    // Cuts at the first space; without one, both modes keep the whole text, because npos + 1 wraps
    // to 0.
    if (mode_ == UIDatePickerModeDate) shown = shown.substr(0, shown.find(' '));
    if (mode_ == UIDatePickerModeTime) shown = shown.substr(shown.find(' ') + 1);
  }
  std::vector<std::string> titles = simulatedButtonTitles();
  panel->setContent(title_.value_or(""), shown, {{titles[0], 1}, {titles[1], 0}},
                    UIAlertPanelView::Placement::Bottom);
  setView(panel);
}

std::vector<std::string> LMRUIDateTimePickerViewController::simulatedButtonTitles() const {
  return {QXLocalizable::userLocalizedStringForKey("Cancel"), QXLocalizable::userLocalizedStringForKey("Done")};
}

void LMRUIDateTimePickerViewController::finish(std::optional<double> chosen) {
  // The delegate may drop the last other reference in its callback; this one keeps the picker
  // alive until finish returns.
  rt::Ref<LMRUIDateTimePickerViewController> self(this);
  // Cleared before the callback, so a second answer from inside it is refused and the delegate may
  // show the picker again.
  shown_ = false;
  vor::SimulatedUser::dialogGone(this);
  if (rt::Ref<UIView> v = viewIfLoaded()) v->removeFromSuperview();
  LMRUIDateTimePickerViewControllerDelegate* d = pickDelegate();
  if (!d) return;
  if (chosen) {
    d->didSelectDate(*chosen, this);
  } else {
    d->didCancleSelect(this);
  }
}

vor::Result<void> LMRUIDateTimePickerViewController::simulateTap(int64_t index) {
  if (!shown_) return vor::Result<void>::failure(2, "the date picker is not shown");
  if (index == 0) return simulateCancel();
  if (index != 1) {
    return vor::Result<void>::failure(1, "the date picker has no button " + std::to_string(index) + " (it has 2)");
  }
  if (mode_ == UIDatePickerModeCountDownTimer) {
    auto minutes = static_cast<int>(countDown_ / 60);
    return simulatePickTime(minutes / 60, minutes % 60, 0);
  }
  finish(shownDate());
  return {};
}

vor::Result<void> LMRUIDateTimePickerViewController::simulateCancel() {
  if (!shown_) return vor::Result<void>::failure(2, "the date picker is not shown");
  finish(std::nullopt);
  return {};
}

vor::Result<void> LMRUIDateTimePickerViewController::simulatePickDate(double when) {
  if (!shown_) return vor::Result<void>::failure(2, "the date picker is not shown");
  if (mode_ == UIDatePickerModeCountDownTimer) {
    return vor::Result<void>::failure(1, "the picker counts hours and minutes: pick a time");
  }
  date_ = when;
  finish(shownDate());
  return {};
}

vor::Result<void> LMRUIDateTimePickerViewController::simulatePickTime(int hour, int minute, int second) {
  if (!shown_) return vor::Result<void>::failure(2, "the date picker is not shown");
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return vor::Result<void>::failure(1, "no such time of day");
  }
  if (mode_ == UIDatePickerModeCountDownTimer) {
    // The wheels have hours and minutes only.
    setCountDownDuration(hour * 3600.0 + minute * 60.0);
    // The day comes from date_ unclamped: the limits do not apply in this mode.
    finish(QXKWDate::dateBySettingTime(date_, hour, minute, 0));
    return {};
  }
  // Starts from the shown day, and the result is clamped again: with a minimum of 10:00 that day,
  // picking 08:00 reports 10:00.
  date_ = QXKWDate::dateBySettingTime(shownDate(), hour, minute, second);
  finish(shownDate());
  return {};
}
