/*
 * Drives the helper with a simulated location service and a main loop whose clock is moved by
 * hand, so the five-second limit is tested without waiting. A typical test starts a call, then
 * delivers a fix, a failure or only time, and checks the collected answers. Several go on to
 * advance the clock or inspect the managers, which shows that no second answer comes and that the
 * provider was stopped or released.
 */
#include "plugins/geolocation/KXLocationHelper.h"

#include <gtest/gtest.h>

#include "platform/foundation/testing/MainLoopFixture.h"
#include "plugins/geolocation/KXSystemLocationServer.h"
#include "plugins/geolocation/testing/LocationTestSupport.h"
#include "runtime/Block.h"
#include "runtime/Boxing.h"
#include "runtime/Send.h"

namespace {

using vor::testing::fix;
using vor::testing::updatingManagers;

// Holds its own reference to the error, so that it can be examined after the callback has
// returned.
struct Answer {
  std::optional<vor::Json> result;
  rt::Ref<NSError> error;
};

class KXLocationHelperTest : public vor::MainLoopFixture {
 protected:
  // Starts a call; its answers are collected in `answers_`.
  void call(bool test) {
    KXLocationHelper::getLocationTestAuthentication(test, [this](const std::optional<vor::Json>& r, NSError* e) {
      answers_.push_back({r, rt::Ref<NSError>(e)});
    });
  }
  // A list rather than a single slot, so that a second answer to the same call shows up in the
  // size.
  std::vector<Answer> answers_;
  vor::testing::ScopedLocationStandIns standIns_;
};

TEST_F(KXLocationHelperTest, TestFlagWithoutAuthorizationAnswersNothingAtOnce) {
  struct Case {
    CLAuthorizationStatus status;
    bool starts;
  };
  const Case cases[] = {{kCLAuthorizationStatusNotDetermined, false}, {kCLAuthorizationStatusRestricted, false},
                        {kCLAuthorizationStatusDenied, false}, {kCLAuthorizationStatusAuthorizedAlways, true},
                        {kCLAuthorizationStatusAuthorizedWhenInUse, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The cases share one fixture, so answers of the previous status must go before the size is
    // checked.
    answers_.clear();
    CLLocationService::shared().setAuthorizationStatus(c.status);
    call(true);
    if (c.starts) {
      EXPECT_TRUE(answers_.empty());
      ASSERT_EQ(updatingManagers().size(), 1u);
      // No fix is delivered, so the time-out ends this call and its manager is not carried into
      // the next case.
      loop().advance(vor::seconds(5));
    } else {
      ASSERT_EQ(answers_.size(), 1u);
      EXPECT_FALSE(answers_[0].result);
      EXPECT_FALSE(answers_[0].error);
      EXPECT_TRUE(updatingManagers().empty());
    }
    // The answered call releases itself on a later turn, so its manager disappears only once the
    // loop has run.
    loop().runUntilIdle();
    EXPECT_TRUE(CLLocationService::shared().managers().empty()) << "the call let its provider go";
  }
}

TEST_F(KXLocationHelperTest, DeniedWithoutTheTestFlagAnswersTheProviderErrorBeforeReturning) {
  // With the flag off the helper's own check is skipped; the provider starts and reports its error
  // from inside `startLocation`, hence an answer with no loop turn.
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusDenied);
  call(false);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].result);
  ASSERT_TRUE(answers_[0].error);
  EXPECT_EQ(answers_[0].error->domain(), "KXLocation");
  EXPECT_EQ(answers_[0].error->code(), 1);
  EXPECT_EQ(answers_[0].error->localizedDescription(), "User has explicitly denied authorization for this application");
  loop().advance(vor::seconds(10));
  EXPECT_EQ(answers_.size(), 1u) << "no timer is left behind";
  // Zero pending work covers both the time-out, which was never scheduled, and the deferred
  // release, which has run.
  EXPECT_EQ(loop().pendingCountForTesting(), 0u);
}

TEST_F(KXLocationHelperTest, AFixWithinFiveSecondsGivesTheNewestOfTheBatch) {
  call(false);
  // Fetched while the call is running, because the test needs this manager again after it has
  // stopped updating.
  auto managers = updatingManagers();
  ASSERT_EQ(managers.size(), 1u);
  EXPECT_EQ(managers[0]->desiredAccuracy(), kCLLocationAccuracyBest);
  loop().advance(vor::seconds(4.9));
  // The two fixes differ in every value, so picking the wrong one is visible: the first would give
  // accuracy 5, the second gives max(8, 12) = 12.
  CLLocationService::shared().deliver(managers[0].get(), {fix(1, 2, 5, 3), fix(52.5, 13.4, 8, 12)});
  loop().runUntilIdle();
  ASSERT_EQ(answers_.size(), 1u);
  ASSERT_TRUE(answers_[0].result);
  const vor::Json& r = *answers_[0].result;
  EXPECT_EQ(r["lat"], 52.5);
  EXPECT_EQ(r["lon"], 13.4);
  EXPECT_EQ(r["accuracy"], 12.0);
  EXPECT_EQ(r["type"], "wgs84");
  // The time stamp comes from the system clock, not the test loop, so only a lower bound can be
  // checked. A value in seconds, about 1.6e9, would fail it.
  EXPECT_GT(r["ts"].get<double>(), 1.6e12);
  EXPECT_FALSE(answers_[0].error);
  EXPECT_FALSE(managers[0]->isUpdating());
  // Later fixes and the time-out reach nobody.
  CLLocationService::shared().deliver(managers[0].get(), {fix(3, 4)});
  loop().advance(vor::seconds(10));
  EXPECT_EQ(answers_.size(), 1u);
}

TEST_F(KXLocationHelperTest, NoFixAnswersNothingAfterFiveSecondsAndStopsTheProvider) {
  call(false);
  auto managers = updatingManagers();
  ASSERT_EQ(managers.size(), 1u);
  // The two steps bracket the limit: nothing at 4.999 s, an answer at 5.000 s.
  loop().advance(vor::seconds(4.999));
  EXPECT_TRUE(answers_.empty());
  loop().advance(vor::seconds(0.001));
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].result);
  EXPECT_FALSE(answers_[0].error);
  EXPECT_FALSE(managers[0]->isUpdating());
}

TEST_F(KXLocationHelperTest, AnEmptyBatchOrAFailureEndsTheCall) {
  call(false);
  // An empty batch ends the call at once instead of leaving it to wait for a later fix.
  CLLocationService::shared().deliver(updatingManagers().at(0).get(), {});
  loop().runUntilIdle();
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_FALSE(answers_[0].result);
  EXPECT_FALSE(answers_[0].error);

  call(false);
  // The helper forwards errors unchanged, so the step from platform code 0 to the expected code 2
  // happens in the provider.
  CLLocationService::shared().fail(updatingManagers().at(0).get(), NSError::errorWithDomain(kCLErrorDomain, 0));
  loop().runUntilIdle();
  ASSERT_EQ(answers_.size(), 2u);
  EXPECT_FALSE(answers_[1].result);
  ASSERT_TRUE(answers_[1].error);
  EXPECT_EQ(answers_[1].error->code(), 2);
  EXPECT_EQ(answers_[1].error->localizedDescription(), "Unable to get location");
  // Ten seconds is past the limit of both calls, so a timer left by either would add a third
  // answer.
  loop().advance(vor::seconds(10));
  EXPECT_EQ(answers_.size(), 2u);
  EXPECT_TRUE(CLLocationService::shared().managers().empty());
}

TEST_F(KXLocationHelperTest, ReachableByNameWithABlock) {
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusRestricted);
  std::vector<vor::Json> got;
  auto block = rt::makeBlock([&](rt::Object* result, rt::Object* error) {
    // Each answer becomes a pair of result and error code, with 0 for no error; a nil result
    // unboxes to null, which gives [null, 1] for the refused call.
    got.push_back({rt::unbox(result), error ? rt::cast<NSError>(error)->code() : 0});
  });
  rt::send(rt::getClass("KXLocationHelper"), rt::sel("getLocationTestAuthentication:withReslutBlock:"), false,
           block.get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], vor::Json::parse("[null, 1]"));

  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusAuthorizedAlways);
  rt::send(rt::getClass("KXLocationHelper"), rt::sel("getLocationTestAuthentication:withReslutBlock:"), true,
           block.get());
  // This second call passes true for the flag, so it also shows that the boolean gets through the
  // call by name.
  CLLocationService::shared().deliver(updatingManagers().at(0).get(), {fix(1, 2)});
  loop().runUntilIdle();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1][0]["lat"], 1.0);
  EXPECT_EQ(got[1][1], 0);
}

}  // namespace
