/*
 * Runs the accelerometer and proximity plugins against the simulated sensors. Most calls go
 * through a test application, as a page's would, and the answers are read back by callback id.
 * Where two plugin objects must compete for one sensor, or a plugin's own state is inspected,
 * objects are made directly. The sensors are shared by the whole process, so the fixture resets
 * them around each test.
 */
#include <gtest/gtest.h>

#include "core/testing/LMRTestApplication.h"
#include "core/app/LMRAppWindow.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/sensors/UIAccelerometer.h"
#include "platform/sensors/UIDeviceProximity.h"
#include "plugins/sensors/KXAccelerometer.h"
#include "plugins/sensors/KXProximity.h"

namespace {

using vor::Json;

class KXSensorsTest : public ::testing::Test {
 protected:
  // The feature list maps the names used by call() to the plugin classes that the application
  // creates.
  KXSensorsTest()
      : t_(Json{{"features", {{"Accelerometer", "KXAccelerometer"}, {"Proximity", "KXProximity"}}}}) {
    UIAccelerometer::sharedAccelerometer()->resetForTesting();
    UIDeviceProximity::current().resetForTesting();
  }
  // This body runs before t_ is destroyed, so the sensors are already reset when the application
  // goes away.
  ~KXSensorsTest() override {
    UIAccelerometer::sharedAccelerometer()->resetForTesting();
    UIDeviceProximity::current().resetForTesting();
  }
  void call(const std::string& feature, const std::string& action, std::optional<Json> args,
            const std::string& webview = {}) {
    auto r = t_.call(feature, action, std::move(args), false, webview);
    // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own
    // checks as well.
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  std::vector<LMRPageAnswer> answers(const std::string& cb) const { return t_.sink().answersFor(cb); }
  static void emit(double x, double y, double z) { UIAccelerometer::sharedAccelerometer()->emit(x, y, z); }

  LMRTestApplication t_;
};

TEST_F(KXSensorsTest, AccelerationSamplesInMetresPerSecondSquaredWithTheSignTurned) {
  call("Accelerometer", "start", Json{"acc"});
  EXPECT_DOUBLE_EQ(UIAccelerometer::sharedAccelerometer()->updateInterval(), 0.04);
  struct Case {
    double x, y, z, ex, ey, ez;
  };
  // Each value is multiplied by -9.81: 0.5 g becomes -4.905, and -1 g on z becomes 9.81.
  const Case cases[] = {{1, -1, 0.5, -9.81, 9.81, -4.905}, {0, 0, -1, 0, 0, 9.81}};
  for (const Case& c : cases) emit(c.x, c.y, c.z);
  auto got = answers("acc");
  // Asserted, not just expected, because the loop below indexes two answers.
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(got[i].message["x"].get<double>(), cases[i].ex);
    EXPECT_DOUBLE_EQ(got[i].message["y"].get<double>(), cases[i].ey);
    EXPECT_DOUBLE_EQ(got[i].message["z"].get<double>(), cases[i].ez);
    // A time given in seconds would be near 1.7e9 and fail this bound.
    EXPECT_GT(got[i].message["timestamp"].get<double>(), 1.6e12);  // ms since 1970
    EXPECT_TRUE(got[i].keepCallback);
  }
}

TEST_F(KXSensorsTest, ASecondStartMovesTheStreamAndStopEndsIt) {
  call("Accelerometer", "start", Json{"first"});
  call("Accelerometer", "start", Json{"second"});
  call("Accelerometer", "start", std::nullopt);  // no arguments: nothing
  emit(0, 0, 1);
  // No sample came before the second start, so the first callback must have heard nothing.
  EXPECT_TRUE(answers("first").empty());
  EXPECT_EQ(answers("second").size(), 1u);
  call("Accelerometer", "stop", Json::array());
  emit(0, 0, 1);
  EXPECT_EQ(answers("second").size(), 1u);
  // Stopping gives the accelerometer up altogether and does not merely silence the answers.
  EXPECT_FALSE(UIAccelerometer::sharedAccelerometer()->delegate());
}

TEST_F(KXSensorsTest, OneWebViewsStopLeavesAnotherWebViewsStreamAlone) {
  // Two plugin objects stand for two web views, both wanting the one accelerometer.
  auto a = rt::make<KXAccelerometer>();
  auto b = rt::make<KXAccelerometer>();
  a->start(rt::make<KXMethod>("Accelerometer", "start", Json{"a"}, "").get());
  b->start(rt::make<KXMethod>("Accelerometer", "start", Json{"b"}, "").get());  // takes it over
  EXPECT_FALSE(a->isRunning());
  // Stop, reset and destruction all reach the same delegate test; since b is the delegate by now,
  // none of them may clear it.
  a->stop(nullptr);
  a->onReset();
  a = nullptr;  // going away stops too
  EXPECT_TRUE(b->isRunning());
  // Starting again while running keeps b as the delegate, and its own reset then does end the
  // stream.
  b->start(rt::make<KXMethod>("Accelerometer", "start", Json{"b2"}, "").get());
  b->onReset();
  EXPECT_FALSE(b->isRunning());
}

TEST_F(KXSensorsTest, ProximityNearIsZeroAndFarIsMinusOne) {
  for (bool near : {true, false}) {
    UIDeviceProximity::current().setProximity(near);
    std::string cb = near ? "near" : "far";
    call("Proximity", "getCurrentProximity", Json{cb});
    ASSERT_EQ(answers(cb).size(), 1u);
    EXPECT_EQ(answers(cb)[0].message, near ? 0 : -1);
    EXPECT_FALSE(answers(cb)[0].keepCallback);
    // The reading had to switch monitoring on; with no watcher it must be off again afterwards.
    EXPECT_FALSE(UIDeviceProximity::current().isProximityMonitoringEnabled());
  }
}

TEST_F(KXSensorsTest, WithoutASensorBothActionsAnswerMinusThree) {
  UIDeviceProximity::current().setHasProximitySensor(false);
  call("Proximity", "getCurrentProximity", Json{"once"});
  call("Proximity", "start", Json{"watch"});
  const Json expected = {{"code", -3}, {"message", "This feature is not supported"}};
  for (const char* cb : {"once", "watch"}) {
    // Exactly one answer each: the failed start must not leave a watch that answers later.
    ASSERT_EQ(answers(cb).size(), 1u);
    EXPECT_EQ(answers(cb)[0].status, 2);
    EXPECT_EQ(answers(cb)[0].message, expected);
    EXPECT_FALSE(answers(cb)[0].keepCallback);
  }
  // A direct object shows the state after the failure: not started, and the callback id dropped
  // once the error was sent.
  auto p = rt::make<KXProximity>();
  p->start(rt::make<KXMethod>("Proximity", "start", Json{"x"}, "").get());
  EXPECT_FALSE(p->started());
  EXPECT_EQ(p->callBackID(), "");
}

TEST_F(KXSensorsTest, AWatchGetsEveryChangeOnceAndSurvivesAOneOffReading) {
  // Compared relative to this count, since observers unrelated to the plugin may exist already.
  size_t observers = vor::NotificationCenter::defaultCenter().observerCountForTesting();
  call("Proximity", "start", Json{"w1"});
  call("Proximity", "start", Json{"w2"});
  // The second start must not add another observer, or each change would be answered twice.
  EXPECT_EQ(vor::NotificationCenter::defaultCenter().observerCountForTesting(), observers + 1);
  UIDeviceProximity::current().setProximity(true);
  EXPECT_TRUE(answers("w1").empty());
  ASSERT_EQ(answers("w2").size(), 1u);
  EXPECT_EQ(answers("w2")[0].message, 0);
  EXPECT_TRUE(answers("w2")[0].keepCallback);

  // The one-off reading ends by turning monitoring off if nobody watches; here gWatchers is 1, so
  // the watch goes on and hears the next change.
  call("Proximity", "getCurrentProximity", Json{"once"});
  EXPECT_EQ(answers("once").at(0).message, 0);
  EXPECT_TRUE(UIDeviceProximity::current().isProximityMonitoringEnabled());
  UIDeviceProximity::current().setProximity(false);
  ASSERT_EQ(answers("w2").size(), 2u);
  EXPECT_EQ(answers("w2")[1].message, -1);

  call("Proximity", "stop", std::nullopt);
  UIDeviceProximity::current().setProximity(true);
  // Still the two answers from before the stop, although the state changed again.
  EXPECT_EQ(answers("w2").size(), 2u);
  EXPECT_FALSE(UIDeviceProximity::current().isProximityMonitoringEnabled());
  // Back to the starting count: the stop removed the observer as well as the callback.
  EXPECT_EQ(vor::NotificationCenter::defaultCenter().observerCountForTesting(), observers);
}

// Through the window's close road: another web view closing ends the watch of the main
// one; a plugin object still watching keeps the sensor on.
TEST_F(KXSensorsTest, ClosingAnyFrameEndsTheWatch) {
  // A second frame is needed so that one can close while the main web view, which owns the watch,
  // stays open.
  t_.app()->appWindow()->createFrame("other", "other");
  call("Proximity", "start", Json{"w"});
  // Made outside the application, so the closing frame does not reach it: gWatchers falls from 2
  // to 1, not to 0.
  auto loose = rt::make<KXProximity>();
  loose->start(rt::make<KXMethod>("Proximity", "start", Json{"o"}, "").get());
  ASSERT_TRUE(t_.app()->appWindow()->closeFrame("other"));
  UIDeviceProximity::current().setProximity(true);
  EXPECT_TRUE(answers("w").empty());
  EXPECT_TRUE(UIDeviceProximity::current().isProximityMonitoringEnabled()) << "another plugin still watches";
  // Dropping the last reference runs the destructor, whose __stop takes the count from 1 to 0 and
  // turns the sensor off.
  loose = nullptr;
  EXPECT_FALSE(UIDeviceProximity::current().isProximityMonitoringEnabled());
}

}  // namespace
