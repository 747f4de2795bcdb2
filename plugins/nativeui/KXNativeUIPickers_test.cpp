// pickDate: and pickTime: — options, limits, answers, time zones, several pending.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>

#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/data/QXKWDate.h"
#include "plugins/nativeui/NativeUIWorldEvent.h"
#include "plugins/nativeui/testing/NativeUITestSupport.h"

namespace vor {
namespace {

// Sets TZ for one test and puts it back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied into a string because the setenv below may invalidate the pointer
    // that getenv returned.
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // The C library rereads TZ here. Without this call, later conversions could go on using the
    // earlier zone.
    tzset();
  }
  ~ScopedTimeZone() {
    // A variable that was not set before has to be removed again, since an empty TZ is not the
    // same as none.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // No value means TZ was not set. The variable belongs to the whole process, so the guard must
  // live as long as the conversions it is meant for.
  std::optional<std::string> old_;
};

class Pickers : public NativeUITest {
 protected:
  Pickers() {
    frame_ = t_.app()->mainFrame();
    // A frame of 300 by 500 at the origin has its centre at 150, 250, which the expected anchors
    // rely on.
    frame_->setFrame(CGRectMake(0, 0, 300, 500));
  }
  LMRUIDateTimePickerViewController* picker() { return topAs<LMRUIDateTimePickerViewController>(); }
  // Plays the user's part and lets the work settle, so answers can be read right after it returns.
  // No value means the event was accepted, and a text says why it was refused.
  std::optional<std::string> world(Json line) {
    line["world"] = "dialog";
    auto r = handleDialogWorldEvent(line);
    settle();
    return r;
  }

  rt::Ref<LMRCoreAppFrame> frame_;
};

// Months count from 1 here, unlike those in the page's options.
double ymd(int y, int m, int d) { return QXKWDate::dateWithYearMonthDay(y, m, d); }

// Each row is sent through pickDate and read back from the picker itself, before any answer is
// given.
TEST_F(Pickers, DateOptionsBecomeThePickersRangePresetAndAnchor) {
  struct Case {
    const char* name;
    Json options;
    double min, max;
    std::optional<double> preset;  // nothing: now
    CGRect anchor;
    std::optional<std::string> title;
  };
  const CGRect centre = CGRectMake(150, 250, 1, 1);
  // The range pickDate falls back to when the options name no limits.
  const double lo = ymd(1900, 1, 1), hi = ymd(9999, 12, 31);
  // Option months count from 0 and expected months from 1, so setYear 2024, setMonth 2 and setDay
  // 5 give 2024/3/5. In the popover row left 10.7 becomes 10, top "5" is text and leaves the
  // centre's 250, and height 40.2 becomes 40.
  const Case cases[] = {
      {"no options", nullptr, lo, hi, std::nullopt, centre, std::nullopt},
      {"not a dictionary", "x", lo, hi, std::nullopt, centre, std::nullopt},
      {"January to December", {{"startMonth", 0}, {"endMonth", 11}}, lo, hi, std::nullopt, centre, std::nullopt},
      {"only setMonth 4", {{"setMonth", 4}}, lo, hi, ymd(0, 5, 0), centre, std::nullopt},
      {"a range and a preset",
       {{"startYear", 2000}, {"startMonth", 1}, {"startDay", 2}, {"endYear", 2030}, {"endMonth", 5}, {"endDay", 6},
        {"setYear", 2024}, {"setMonth", 2}, {"setDay", 5}, {"title", "When?"}},
       ymd(2000, 2, 2), ymd(2030, 6, 6), ymd(2024, 3, 5), centre, "When?"},
      {"non-numbers take defaults",
       {{"startYear", "2000"}, {"endMonth", nullptr}, {"setDay", {1}}, {"title", 5}, {"setYear", "2020"}},
       lo, hi, std::nullopt, centre, std::nullopt},
      {"popover values become integers",
       {{"popover", {{"left", 10.7}, {"top", "5"}, {"width", 30}, {"height", 40.2}}}}, lo, hi, std::nullopt,
       CGRectMake(10, 250, 30, 40), std::nullopt},
      {"a popover that is not a dictionary", {{"popover", {1, 2}}}, lo, hi, std::nullopt, centre, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a preset pickDate reads the clock itself, so the date can only be bracketed, with a
    // second to spare on either side.
    double before = QXKWDate::now();
    call("pickDate", Json::array({"k", {"d", c.options}}));
    auto* p = picker();
    // This has to be an ASSERT, because the lines below use the pointer.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->datePickerMode(), UIDatePickerModeDate);
    EXPECT_EQ(p->minimumDate(), c.min);
    EXPECT_EQ(p->maximumDate(), c.max);
    if (c.preset) {
      EXPECT_EQ(p->date(), *c.preset);
    } else {
      EXPECT_GE(p->date(), before - 1);
      EXPECT_LE(p->date(), QXKWDate::now() + 1);
    }
    EXPECT_TRUE(CGRectEqualToRect(p->anchorRect(), c.anchor));
    EXPECT_EQ(p->pickerTitle(), c.title);
    EXPECT_EQ(p->view()->superview().get(), frame_.get());
    // Closing the picker lets the next row start without one left over from this row.
    ASSERT_TRUE(p->simulateCancel().ok());
    settle();
  }
}

// The mode follows is24Hour alone, while the preset needs both parts of the time. 9:30 is 9 * 3600
// + 30 * 60 = 34200 seconds in the count-down form. In the time-of-day form the duration stays 0,
// though the date is still preset.
TEST_F(Pickers, TimeOptionsChooseTheFormAndPreset) {
  struct Case {
    const char* name;
    Json options;
    UIDatePickerMode mode;
    double countDown;
    bool preset;
  };
  const Case cases[] = {
      {"9:30, no is24Hour", {{"__hours", 9}, {"__minutes", 30}}, UIDatePickerModeCountDownTimer, 34200, true},
      {"9:30, is24Hour true", {{"__hours", 9}, {"__minutes", 30}, {"is24Hour", true}}, UIDatePickerModeCountDownTimer,
       34200, true},
      {"9:30, is24Hour false", {{"__hours", 9}, {"__minutes", 30}, {"is24Hour", false}}, UIDatePickerModeTime, 0, true},
      {"is24Hour 0", {{"__hours", 9}, {"__minutes", 30}, {"is24Hour", 0}}, UIDatePickerModeTime, 0, true},
      {"is24Hour as text counts as absent", {{"is24Hour", "false"}}, UIDatePickerModeCountDownTimer, 0, false},
      {"__hours only", {{"__hours", 9}}, UIDatePickerModeCountDownTimer, 0, false},
      {"minutes as text", {{"__hours", 9}, {"__minutes", "30"}}, UIDatePickerModeCountDownTimer, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double before = QXKWDate::now();
    call("pickTime", Json::array({"k", {"t", c.options}}));
    auto* p = picker();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->datePickerMode(), c.mode);
    EXPECT_EQ(p->countDownDuration(), c.countDown);
    if (c.preset) {
      EXPECT_EQ(p->date(), QXKWDate::dateWithHourMinuteSencond(9, 30, 0));
    } else {
      EXPECT_GE(p->date(), before - 1);
    }
    ASSERT_TRUE(p->simulateCancel().ok());
    settle();
  }
}

TEST_F(Pickers, AnswersAreFormattedInTheDevicesTimeZone) {
  // POSIX offsets count westwards, so a minus sign means ahead of UTC: this zone is UTC+5:30.
  ScopedTimeZone tz("IST-5:30");
  // 5 March 2024 14:07:09 at +05:30 is 08:37:09 UTC.
  double when = QXKWDate::dateBySettingTime(ymd(2024, 3, 5), 14, 7, 9);
  // Midnight UTC on that day is 1709596800, and 08:37:09 adds 31029 seconds.
  EXPECT_EQ(when, 1709627829);
  EXPECT_EQ(QXKWDate::formatDate(when), "2024/03/05 14:07:09");
  EXPECT_EQ(QXKWDate::parseDate("2024/03/05 14:07:09"), when);

  call("pickDate", Json::array({"k", {"d1"}}));
  // The request carried a callback and no options, so the default range applies and the date
  // passes unchanged.
  EXPECT_EQ(world({{"date", "2024/03/05 14:07:09"}}), std::nullopt);
  auto a = answers("d1");
  ASSERT_EQ(a.size(), 1u);
  // Comparing the whole text also fixes the order of the fields and shows that the callback is not
  // kept after the answer.
  EXPECT_EQ(a[0].text, R"({"status":1,"message":"2024/03/05 14:07:09","keepCallback":false})");
}

TEST_F(Pickers, DateTextsThatAreNoDate) {
  // Each text breaks one rule: month 13, 31 April, 30 February, dashes, hour 25, no seconds,
  // nothing at all, and extra text at the end. A parser that rolled 2024/04/31 over to 1 May would
  // fail here.
  for (const char* text : {"2024/13/01", "2024/04/31", "2024/02/30 10:00:00", "2024-03-05", "2024/03/05 25:00:00",
                           "2024/03/05 10:00", "", "2024/03/05 10:00:00 extra"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(QXKWDate::parseDate(text), std::nullopt);
  }
  // 2024 is a leap year. The time may be left out as a whole, though not cut short to hours and
  // minutes as in the list above.
  EXPECT_TRUE(QXKWDate::parseDate("2024/02/29"));
}

TEST_F(Pickers, CancelAnswersErrorMinusTwo) {
  for (const char* action : {"pickDate", "pickTime"}) {
    SCOPED_TRACE(action);
    std::string cb = std::string(action) + "-cb";
    call(action, Json::array({"k", {cb}}));
    EXPECT_EQ(world({{"cancel", true}}), std::nullopt);
    auto a = answers(cb);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].text, R"({"status":2,"message":{"code":-2,"message":"User cancelled"},"keepCallback":false})");
    // The request must leave the list with its answer, as a leftover entry would go on holding the
    // picker.
    EXPECT_EQ(plugin()->datePickCountForTesting(), 0u);
    EXPECT_EQ(top(), nullptr);
  }
}

TEST_F(Pickers, AChosenDateStaysWithinTheLimits) {
  // The range is 2000/1/1 to 2001/1/31. Both ends are midnights, so the latest date allowed is the
  // very start of 31 January, as the second case shows.
  Json options = {{"startYear", 2000}, {"startMonth", 0}, {"startDay", 1},
                  {"endYear", 2001}, {"endMonth", 0},   {"endDay", 31}};
  struct Case {
    Json pick;
    const char* expected;
  };
  const Case cases[] = {
      {{{"date", "1999/12/31 23:59:59"}}, "2000/01/01 00:00:00"},
      {{{"date", "2030/06/01"}}, "2001/01/31 00:00:00"},
      {{{"date", "2000/07/04 12:30:00"}}, "2000/07/04 12:30:00"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick.dump());
    // Answers are looked up by callback id and the sink is not cleared between cases, so each case
    // needs an id of its own.
    std::string cb = "l" + std::to_string(++n);
    call("pickDate", Json::array({"k", {cb, options}}));
    EXPECT_EQ(world(c.pick), std::nullopt);
    EXPECT_EQ(answers(cb).at(0).message, c.expected);
  }
  // A preset outside the range shows the nearer end, and "Done" takes it.
  options["setYear"] = 1990;
  call("pickDate", Json::array({"k", {"done", options}}));
  EXPECT_EQ(world({{"tap", 1}}), std::nullopt);
  EXPECT_EQ(answers("done").at(0).message, "2000/01/01 00:00:00");
}

TEST_F(Pickers, TimePickersTakeATimeOfDay) {
  call("pickTime", Json::array({"k", {"t1", {{"__hours", 9}, {"__minutes", 30}}}}));
  EXPECT_EQ(world({{"tap", 1}}), std::nullopt);  // "Done": the preset 9:30
  std::string first = answers("t1").at(0).message.get<std::string>();
  // The date takes the first 10 characters of the text, so the rest starts with the blank before
  // the time.
  EXPECT_EQ(first.substr(10), " 09:30:00");
  // A time picker's answer is a full date and time, with today as its day.
  EXPECT_EQ(first.substr(0, 10), QXKWDate::formatDate(QXKWDate::now()).substr(0, 10));

  call("pickTime", Json::array({"k", {"t2", {{"is24Hour", false}}}}));
  // The time-of-day form keeps the seconds, unlike the count-down form below.
  EXPECT_EQ(world({{"time", "18:05:07"}}), std::nullopt);
  EXPECT_EQ(answers("t2").at(0).message.get<std::string>().substr(10), " 18:05:07");

  // The count-down wheels have no seconds.
  call("pickTime", Json::array({"k", {"t3"}}));
  EXPECT_EQ(world({{"time", "23:59:30"}}), std::nullopt);
  EXPECT_EQ(answers("t3").at(0).message.get<std::string>().substr(10), " 23:59:00");

  call("pickTime", Json::array({"k", {"t4"}}));
  EXPECT_EQ(world({{"date", "2024/01/01"}}), "the picker counts hours and minutes: pick a time");
  // The last minute of a day is 23:59, so 24:00 is refused rather than taken as the next midnight.
  EXPECT_EQ(world({{"time", "24:00"}}), "no such time of day");
  EXPECT_NE(top(), nullptr) << "a refused pick changes nothing";
  EXPECT_TRUE(answers("t4").empty());
}

// Each pending request is answered on its own callback, whichever picker answers first
// (also when two requests share a key).
TEST_F(Pickers, TwoPendingRequestsEachGetTheirOwnAnswer) {
  for (const char* secondKey : {"k2", "k1"}) {
    SCOPED_TRACE(secondKey);
    // Both rounds use the same callback ids, so answers from the first would spoil the counts in
    // the second.
    t_.sink().clear();
    // The preset makes the later answer predictable: month 0 is January, so "Done" gives
    // 2020/01/01.
    call("pickDate", Json::array({"k1", {"first", {{"setYear", 2020}, {"setMonth", 0}, {"setDay", 1}}}}));
    call("pickTime", Json::array({secondKey, {"second", {{"is24Hour", false}}}}));
    EXPECT_EQ(plugin()->datePickCountForTesting(), 2u);
    EXPECT_EQ(world({{"cancel", true}}), std::nullopt);  // the top one: the time picker
    ASSERT_EQ(answers("second").size(), 1u);
    EXPECT_EQ(answers("second")[0].status, 2);
    EXPECT_TRUE(answers("first").empty());
    // With the time picker gone the date picker is on top again, and this tap takes its preset.
    EXPECT_EQ(world({{"tap", 1}}), std::nullopt);
    ASSERT_EQ(answers("first").size(), 1u);
    EXPECT_EQ(answers("first")[0].message, "2020/01/01 00:00:00");
    // Still one: the date picker's answer must not reach the time request as well.
    EXPECT_EQ(answers("second").size(), 1u);
    EXPECT_EQ(plugin()->datePickCountForTesting(), 0u);
  }
}

// Whatever a page sends, a picker is shown (or not) and nothing fails.
TEST_F(Pickers, HostileRequests) {
  // The rows cover missing arguments, wrong types for key, list and callback, numbers outside
  // int64_t (1e19 is above its maximum of about 9.22e18) and a width that is not a number.
  const Json requests[] = {
      Json::array(),
      Json::array({5}),
      Json::array({{{"a", 1}}, "not a list"}),
      Json::array({nullptr, {nullptr, {{"setYear", 1e300}, {"setMonth", -1e300}, {"setDay", 1e19}}}}),
      Json::array({"k", {7, {{"startYear", -9223372036854775807LL}, {"endYear", 9223372036854775807LL}}}}),
      Json::array({"k", {"cb", {{"popover", {{"left", 1e300}, {"top", -1e300}, {"width", NAN}}}}}}),
  };
  for (const char* action : {"pickDate", "pickTime"}) {
    for (const Json& args : requests) {
      SCOPED_TRACE(std::string(action) + " " + args.dump());
      call(action, args);
      // Even the empty request has to open a picker that can be answered. It must be gone again
      // before the next row.
      ASSERT_NE(top(), nullptr);
      EXPECT_EQ(world({{"tap", 1}}), std::nullopt);
      EXPECT_EQ(top(), nullptr);
    }
  }
  // Only the last row names its callback with a text, so an answer under another id would have
  // been made up from unusable input.
  for (const auto& a : t_.sink().answers()) EXPECT_EQ(a.callbackId, "cb");
}

TEST_F(Pickers, PendingPickersCloseWithTheirWebView) {
  call("pickDate", Json::array({"k", {"d"}}));
  call("pickTime", Json::array({"k", {"t"}}));
  // Both requests are still pending here. Their callbacks belong to the page that is going away,
  // so closing it must send nothing, not even the cancel answer.
  ASSERT_TRUE(t_.app()->appWindow()->closeFrame(t_.mainFrameID()));
  settle();
  EXPECT_EQ(top(), nullptr);
  EXPECT_TRUE(t_.sink().answers().empty());
}

}  // namespace
}  // namespace vor
