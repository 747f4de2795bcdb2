/*
 * Drives the geolocation plugin through page calls in a test application and checks the answers
 * that the application's sink recorded for a callback id. Permission, fixes and geocoding come
 * from simulated services shared by the process, so a test sets the permission state, makes the
 * call, then delivers fixes and completes geocodings by hand. Such events take effect once the
 * application's loop has run, which is why the helpers run it until idle. Whether the provider
 * still runs is read from updatingManagers(): empty means that no request keeps it going.
 */
#include "plugins/geolocation/KXGeolocation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/LMRKeys.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/UserDefaults.h"
#include "plugins/geolocation/testing/LocationTestSupport.h"
#include "runtime/NSString.h"
#include "runtime/Send.h"

namespace {

using vor::Json;
using vor::testing::fix;
using vor::testing::updatingManagers;

// A test that sets no permission starts with location services on and access granted: its requests
// are placed at once, without a prompt.
class KXGeolocationTest : public ::testing::Test {
 protected:
  // Binds the page name "Geolocation" to the plugin class by the text of its name, so the calls
  // below travel the same way as a page's.
  KXGeolocationTest() : t_(Json{{"features", {{"Geolocation", "KXGeolocation"}}}}) {}

  // Checks only that the call was accepted. A refusal by the plugin, such as a denied permission,
  // still counts as accepted and shows up as an answer on the callback. A failed ASSERT here
  // leaves this helper, not the test that called it.
  void call(const std::string& action, Json args) {
    auto r = t_.call("Geolocation", action, std::move(args));
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // Gives a copy of what was recorded so far, so a test has to ask again after a later fix or
  // geocoding.
  std::vector<LMRPageAnswer> answers(const std::string& cb) const { return t_.sink().answersFor(cb); }
  // Reaches only the managers that are updating at this moment; with none, nothing is answered,
  // which the refused rows of the provider table rely on.
  void deliver(std::vector<rt::Ref<CLLocation>> fixes) {
    CLLocationService::shared().deliverToUpdating(std::move(fixes));
    t_.loop().runUntilIdle();
  }
  // Completes the geocoding at index 0 and fails when none is pending, so a caller whose request
  // may not have started one has to look at pending() first.
  void geocode(std::vector<rt::Ref<CLPlacemark>> placemarks, rt::Ref<NSError> error = nullptr) {
    ASSERT_TRUE(CLGeocodingService::shared().complete(0, std::move(placemarks), std::move(error)));
    t_.loop().runUntilIdle();
  }
  // Comparisons with this object are exact: an extra key in the answer, such as the "result" of a
  // failed geocoding, would make them fail.
  static Json error(int code, const std::string& text) { return Json{{"code", code}, {"message", text}}; }

  // Declared before the application so that it is built first and destroyed last; the application
  // then lives wholly within the simulated services.
  vor::testing::ScopedLocationStandIns standIns_;
  LMRTestApplication t_;
};

TEST_F(KXGeolocationTest, ProviderAndCoordinateTypeChoice) {
  struct Case {
    Json args;             // after the callback id and the accuracy flag: [-, coordsType, provider]
    Json expected;         // the coordsType answered, or the error object
  };
  const Json unsupportedType = error(-1504, "Not Support CoordsType");
  const Json unsupportedProvider = error(-1503, "Not Support Provider");
  // Without a provider the coordinate type decides: blank gives wgs84, gcj02 and bd09ll are known
  // but cannot be delivered (-1504), and an unknown type finds no provider (-1503). With "system"
  // named, a type that cannot be delivered is -1504, letter case is ignored in both names, and the
  // answer repeats the type as the page spelled it, "WGS84". The number 12 does not count as blank
  // and is refused.
  const Case cases[] = {
      {Json::array(), "wgs84"},
      {{nullptr, "", ""}, "wgs84"},
      {{nullptr, nullptr, nullptr}, "wgs84"},
      {{nullptr, "gcj02"}, unsupportedType},
      {{nullptr, "bd09ll", ""}, unsupportedType},
      {{nullptr, "xyz"}, unsupportedProvider},
      {{nullptr, "WGS84"}, unsupportedProvider},  // the type names are exact
      {{nullptr, "wgs84", "amap"}, unsupportedProvider},
      {{nullptr, "", "baidu"}, unsupportedProvider},
      {{nullptr, nullptr, "system"}, "wgs84"},
      {{nullptr, "WGS84", "SYSTEM"}, "WGS84"},
      {{nullptr, "gcj02", "system"}, unsupportedType},
      {{nullptr, 12, "system"}, unsupportedType},
      {{nullptr, "", 7}, "wgs84"},  // a provider that is not a text is blank
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    std::string cb = "cb" + std::to_string(++n);
    Json args = {cb, false};
    for (const Json& a : c.args) args.push_back(a);
    // A row of three gives [cb, false, null, type, provider, false], so this lands on index 5, the
    // geocode flag. In a row of two it lands on index 4, the provider, where a value that is not a
    // text counts as blank.
    args.push_back(false);  // no geocoding
    // The empty row becomes a call with nothing but the callback id, so that each default is used,
    // geocoding included.
    if (c.args.empty()) args = Json::array({cb});
    call("getCurrentPosition", args);
    deliver({fix(52.5, 13.4)});
    // No placemarks and no error is not a failed geocoding: the request is still answered with
    // status 1. Without this step the row that leaves geocoding on would get no answer.
    if (!CLGeocodingService::shared().pending().empty()) geocode({});  // geocoding is on by default
    auto got = answers(cb);
    ASSERT_EQ(got.size(), 1u);
    // The kind of the expected value picks the check: an object is an error answer with status 2,
    // a text is the coordinate type of a position.
    if (c.expected.is_object()) {
      EXPECT_EQ(got[0].status, 2);
      EXPECT_EQ(got[0].message, c.expected);
    } else {
      EXPECT_EQ(got[0].status, 1);
      EXPECT_EQ(got[0].message["coordsType"], c.expected);
    }
    // Holds for refused rows as well as answered ones. A provider left running would also carry
    // over into the next row, since the rows share one application.
    EXPECT_TRUE(updatingManagers().empty());
  }
}

TEST_F(KXGeolocationTest, LocationServicesOffAnswersBeforeAnyPrompt) {
  CLLocationService::shared().setServicesEnabled(false);
  // An undecided permission would normally raise the prompt, so the zero prompts counted below
  // show that the services check comes first.
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusNotDetermined);
  call("getCurrentPosition", {"cb"});
  call("watchPosition", {"w", "id"});
  EXPECT_EQ(answers("cb").at(0).message, error(-1505, "Location Services No Enabled"));
  EXPECT_EQ(answers("w").at(0).message, error(-1505, "Location Services No Enabled"));
  EXPECT_EQ(CLLocationService::shared().promptsShown(), 0);
}

TEST_F(KXGeolocationTest, DeniedAnswersCodeOneAndPlacesNothing) {
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusDenied);
  call("getCurrentPosition", {"cb"});
  ASSERT_EQ(answers("cb").size(), 1u);
  EXPECT_EQ(answers("cb")[0].message, error(1, "Permission verification failed"));
  EXPECT_TRUE(updatingManagers().empty());
}

// Restricted is not turned away up front as denied is. The request reaches the provider, which
// fails, so the page gets -1502 with the provider's error text instead of code 1, and even a watch
// loses its callback.
TEST_F(KXGeolocationTest, RestrictedFailsInTheProviderWithItsDescription) {
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusRestricted);
  call("watchPosition", {"w", "id"});
  ASSERT_EQ(answers("w").size(), 1u);
  EXPECT_EQ(answers("w")[0].message["code"], -1502);
  EXPECT_EQ(answers("w")[0].message["message"],
            "Error Domain=KXLocation Code=1 \"Application's use of location services is restricted.\" "
            "UserInfo={NSLocalizedDescription=Application's use of location services is restricted.}");
  EXPECT_FALSE(answers("w")[0].keepCallback);
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusAuthorizedAlways);
  call("clearWatch", {"id"});  // the watch already ended; nothing to clear
  EXPECT_EQ(answers("w").size(), 1u);
}

TEST_F(KXGeolocationTest, ThePromptPlacesEveryWaitingRequestOnceTheUserAllows) {
  struct Case {
    bool alwaysDeclared;
    int always, whenInUse;
  };
  // The usage description in the info plist selects the kind of permission asked for. The expected
  // counts are sums over all managers for the two calls made before the user answers: 2 and 0 with
  // the "always" text declared, 0 and 2 without it.
  for (const Case& c : {Case{true, 2, 0}, Case{false, 0, 2}}) {
    SCOPED_TRACE(c.alwaysDeclared);
    // A new application for each case, so the watch of the first case is gone before the second
    // counts updating managers. The fixture's helpers run the loop of t_, not of this one, hence
    // the direct calls to the service and to t.loop() below.
    LMRTestApplication t(Json{{"features", {{"Geolocation", "KXGeolocation"}}}});
    if (c.alwaysDeclared) t.app()->setInfoPlist({{"NSLocationAlwaysUsageDescription", "why"}});
    // Needed in each round, because the first one ends with the permission granted.
    CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusNotDetermined);
    ASSERT_TRUE(t.call("Geolocation", "getCurrentPosition", Json{"a", false, nullptr, nullptr, nullptr, false}).ok());
    ASSERT_TRUE(t.call("Geolocation", "watchPosition", Json{"b", "w1", false, nullptr, nullptr, false}).ok());
    EXPECT_TRUE(updatingManagers().empty());
    int always = 0, whenInUse = 0;
    for (auto& m : CLLocationService::shared().managers()) {
      always += m->alwaysRequestsForTesting();
      whenInUse += m->whenInUseRequestsForTesting();
    }
    EXPECT_EQ(always, c.always);
    EXPECT_EQ(whenInUse, c.whenInUse);
    CLLocationService::shared().userAnswersAuthorization(c.alwaysDeclared ? kCLAuthorizationStatusAuthorizedAlways
                                                                         : kCLAuthorizationStatusAuthorizedWhenInUse);
    t.loop().runUntilIdle();
    // Both requests are placed on the same provider, so one manager serves the two of them.
    ASSERT_EQ(updatingManagers().size(), 1u);
    CLLocationService::shared().deliverToUpdating({fix(1, 2)});
    t.loop().runUntilIdle();
    EXPECT_EQ(t.sink().answersFor("a").size(), 1u);
    EXPECT_EQ(t.sink().answersFor("b").size(), 1u);
    EXPECT_TRUE(t.sink().answersFor("b").at(0).keepCallback);
  }
}

TEST_F(KXGeolocationTest, ADenialAtThePromptAnswersEachWaitingRequestOnItsOwnCallback) {
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusNotDetermined);
  call("getCurrentPosition", {"a"});
  call("watchPosition", {"b", "w1"});
  EXPECT_TRUE(answers("a").empty());
  CLLocationService::shared().userAnswersAuthorization(kCLAuthorizationStatusDenied);
  t_.loop().runUntilIdle();
  ASSERT_EQ(answers("a").size(), 1u);
  ASSERT_EQ(answers("b").size(), 1u);
  EXPECT_EQ(answers("a")[0].message, error(1, "Permission verification failed"));
  EXPECT_EQ(answers("b")[0].message, error(1, "Permission verification failed"));
  EXPECT_TRUE(updatingManagers().empty());
}

TEST_F(KXGeolocationTest, AOneShotWithGeocodingIsAnsweredOnceTheAddressIsKnown) {
  call("getCurrentPosition", {"cb", true});
  deliver({fix(52.52, 13.405)});
  // The fix alone is not enough: geocoding is on when the argument is left out, and a one-shot
  // request has a single answer to give, so it waits for the address.
  EXPECT_TRUE(answers("cb").empty());
  ASSERT_EQ(CLGeocodingService::shared().pending().size(), 1u);
  geocode({vor::testing::placemark()});
  auto got = answers("cb");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message["addresses"], "Alexanderplatz 1");
  EXPECT_EQ(got[0].message["address"]["city"], "Berlin");
  // A missing part of the address is left out of the object, not sent as null or as an empty text.
  EXPECT_FALSE(got[0].message["address"].contains("poiName"));
  EXPECT_TRUE(updatingManagers().empty());
}

TEST_F(KXGeolocationTest, AWatchBesideAGeocodingRequestGetsTheAddressToo) {
  call("watchPosition", {"w", "W1", false, nullptr, nullptr, false});
  call("getCurrentPosition", {"one", false, nullptr, nullptr, nullptr, true});
  // The watch did not ask for an address and is answered by the fix itself, while the one-shot on
  // the same provider holds its answer back.
  deliver({fix(52.52, 13.405)});
  ASSERT_EQ(answers("w").size(), 1u);
  EXPECT_FALSE(answers("w")[0].message.contains("address"));
  EXPECT_TRUE(answers("one").empty());
  geocode({vor::testing::placemark()});
  // The finished geocoding answers the requests on the provider, whether they asked for the
  // address or not. The watch therefore gets two answers for one fix, the second with the address.
  ASSERT_EQ(answers("w").size(), 2u);
  EXPECT_EQ(answers("w")[1].message["addresses"], "Alexanderplatz 1");
  EXPECT_TRUE(answers("w")[1].keepCallback);
  ASSERT_EQ(answers("one").size(), 1u);
  EXPECT_EQ(answers("one")[0].message["addresses"], "Alexanderplatz 1");
  EXPECT_EQ(updatingManagers().size(), 1u) << "the watch goes on";
}

TEST_F(KXGeolocationTest, AFailedGeocodingEndsTheRequestsThatAskedForTheAddress) {
  call("watchPosition", {"plain", "p", false, nullptr, nullptr, false});
  call("watchPosition", {"geo", "g", false, nullptr, nullptr, true});
  call("getCurrentPosition", {"one", false, nullptr, nullptr, nullptr, true});
  deliver({fix(52.52, 13.405, 5, -1, -1, -1)});
  // A placemark is passed along with the error on purpose of the check: the error decides, and the
  // address does not appear in the position that rides along.
  geocode({vor::testing::placemark()}, NSError::errorWithDomain(kCLErrorDomain, kCLErrorGeocodeFoundNoResult));
  for (const char* cb : {"geo", "one"}) {
    SCOPED_TRACE(cb);
    auto got = answers(cb);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, 2);
    EXPECT_FALSE(got[0].keepCallback);
    EXPECT_EQ(got[0].message["code"], -1501);
    EXPECT_EQ(got[0].message["message"], "Coordinate address resolution failed");
    // "result" is a text holding the whole position answer, so it needs a second parse. Inside it
    // the status is 1, although the answer around it has status 2.
    Json position = Json::parse(got[0].message["result"].get<std::string>());
    EXPECT_EQ(position["status"], 1);
    EXPECT_EQ(position["message"]["latitude"], 52.52);
    EXPECT_FALSE(position["message"].contains("address"));
  }
  EXPECT_EQ(answers("plain").size(), 1u) << "a watch that never asked for the address is not ended";
  // The provider kept running because "plain" was still on it, so this fix shows both that the
  // remaining watch goes on and that the ended one stays silent.
  deliver({fix(1, 1)});
  EXPECT_EQ(answers("plain").size(), 2u);
  EXPECT_EQ(answers("geo").size(), 1u) << "the ended watch gets nothing more";
}

TEST_F(KXGeolocationTest, WatchesAndTheirClearing) {
  call("watchPosition", {"w", "Watch-1", true, nullptr, nullptr, false});
  deliver({fix(1, 1)});
  // Two fixes in one batch make one answer, from the last of them: latitude 3, not 2.
  deliver({fix(2, 2), fix(3, 3)});
  auto got = answers("w");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].message["latitude"], 3.0) << "the newest fix of a batch";
  EXPECT_TRUE(got[1].keepCallback);

  call("getCurrentPosition", {"one", false, nullptr, nullptr, nullptr, true});
  // An unknown, a null and a missing watch id each clear nothing and leave the provider running.
  call("clearWatch", {"unknown"});
  call("clearWatch", {nullptr});
  call("clearWatch", Json::array());
  EXPECT_EQ(updatingManagers().size(), 1u);
  // Watch ids are matched without regard to letter case: "WATCH-1" ends the watch placed as
  // "Watch-1".
  call("clearWatch", {"WATCH-1"});
  EXPECT_EQ(updatingManagers().size(), 1u) << "the one-shot request still runs the provider";
  // Only the one-shot is left to use this fix. It starts a geocoding and is answered once that
  // completes, after which the idle provider stops.
  deliver({fix(4, 4)});
  EXPECT_EQ(answers("w").size(), 2u);
  geocode({});
  EXPECT_EQ(answers("one").size(), 1u);
  EXPECT_TRUE(updatingManagers().empty());
  EXPECT_EQ(CLGeocodingService::shared().pending().size(), 0u);

  // The last request cleared stops the provider.
  call("watchPosition", {"w2", "x", false, nullptr, nullptr, false});
  EXPECT_EQ(updatingManagers().size(), 1u);
  call("clearWatch", {"X"});
  EXPECT_TRUE(updatingManagers().empty());
  // Clearing is silent: the watch was ended before any fix arrived, and its callback never hears
  // of it.
  EXPECT_TRUE(answers("w2").empty());
}

TEST_F(KXGeolocationTest, AProviderFailureEndsEveryRequestOfIt) {
  call("watchPosition", {"w", "id", false, nullptr, nullptr, false});
  call("getCurrentPosition", {"one", false, nullptr, nullptr, nullptr, false});
  // The system's own error does not reach the page. The provider reports an error in its own
  // domain, and its description becomes the message, so the Code=2 inside the text is separate
  // from the answer's code -1502.
  CLLocationService::shared().fail(updatingManagers().at(0).get(), NSError::errorWithDomain(kCLErrorDomain, 0));
  t_.loop().runUntilIdle();
  for (const char* cb : {"w", "one"}) {
    ASSERT_EQ(answers(cb).size(), 1u);
    EXPECT_EQ(answers(cb)[0].message["code"], -1502);
    EXPECT_EQ(answers(cb)[0].message["message"],
              "Error Domain=KXLocation Code=2 \"Unable to get location\" "
              "UserInfo={NSLocalizedDescription=Unable to get location}");
  }
  EXPECT_TRUE(updatingManagers().empty());
}

TEST_F(KXGeolocationTest, ThePayloadAndTheStoredLastPosition) {
  vor::UserDefaults& defaults = vor::UserDefaults::standard();
  // Both counters are taken before the first answer and compared after the last, to show that
  // storing the position did not make an answer wait for the disk.
  size_t syncs = defaults.synchronizeCountForTesting();
  size_t writes = defaults.foregroundWritesForTesting();
  call("getCurrentPosition", {"full", false, nullptr, nullptr, nullptr, false});
  // The values are latitude, longitude, accuracy, altitude accuracy, velocity, heading and
  // altitude: here 12 is the altitude accuracy, 1.5 the velocity and 90 the heading.
  deliver({fix(52.5, 13.4, 5, 12, 1.5, 90, 30)});
  Json full = answers("full").at(0).message;
  std::vector<std::string> keys;
  for (auto& [k, v] : full.items()) keys.push_back(k);
  // Comparing vectors checks the order as well as the names, so a key that is moved, added or
  // missing fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{g_lmr_string_timestamp, g_lmr_string_velocity,
                                            g_lmr_string_altitudeAccuracy, g_lmr_string_accuracy,
                                            g_lmr_string_heading, g_lmr_string_altitude, "coordsType",
                                            g_lmr_string_latitude, g_lmr_string_longitude}));
  EXPECT_EQ(full[g_lmr_string_velocity], 1.5);
  EXPECT_EQ(full[g_lmr_string_heading], 90.0);
  EXPECT_EQ(full[g_lmr_string_altitudeAccuracy], 12.0);

  call("getCurrentPosition", {"bare", false, nullptr, nullptr, nullptr, false});
  // A value of -1 marks altitude accuracy, velocity and heading as not valid, and their keys are
  // then left out instead of being sent as -1.
  deliver({fix(1.25, 2.5, 7, -1, -1, -1, 0)});
  Json bare = answers("bare").at(0).message;
  EXPECT_FALSE(bare.contains(g_lmr_string_velocity));
  EXPECT_FALSE(bare.contains(g_lmr_string_altitudeAccuracy));
  EXPECT_FALSE(bare.contains(g_lmr_string_heading));
  EXPECT_EQ(bare[g_lmr_string_accuracy], 7.0);

  // The stored position belongs to the latest answer, "bare", and has replaced that of "full". It
  // uses its own short keys, while the second default holds the text of the answer exactly as the
  // page got it.
  Json position = defaults.objectForKey("QXADPosition");
  EXPECT_EQ(position["type"], "wgs84");
  EXPECT_EQ(position["lat"], 1.25);
  EXPECT_EQ(position["lon"], 2.5);
  EXPECT_EQ(position["accuracy"], 7.0);
  EXPECT_EQ(position["ts"], bare[g_lmr_string_timestamp]);
  EXPECT_EQ(defaults.objectForKey("LMRQuibLastPosInfomation"), answers("bare").at(0).text);
  // No answer waited for the settings file.
  EXPECT_EQ(defaults.synchronizeCountForTesting(), syncs);
  EXPECT_EQ(defaults.foregroundWritesForTesting(), writes);
  // The file follows: written by then, or now by the flush the core makes at exit.
  ASSERT_TRUE(defaults.flush());
  std::ifstream file(defaults.storagePath());
  Json saved = Json::parse(file, nullptr, false);
  EXPECT_EQ(saved["QXADPosition"], position);
  EXPECT_EQ(saved["LMRQuibLastPosInfomation"], answers("bare").at(0).text);
}

TEST_F(KXGeolocationTest, HostileCallsAreAnsweredOrIgnoredWithoutHarm) {
  call("getCurrentPosition", {42, "yes", {1}, {{"a", 1}}, {"system"}, "no"});  // no usable callback id
  deliver({fix(1, 1)});
  // Looks at the answers of all callbacks, so one sent under an id made from the number 42 would
  // be noticed too.
  EXPECT_TRUE(t_.sink().answers().empty());
  // A coordinate type that is not a text is blank.
  call("getCurrentPosition", {"objType", false, nullptr, {{"a", 1}}, nullptr, false});
  deliver({fix(1, 1)});
  EXPECT_EQ(answers("objType").at(0).message["coordsType"], "wgs84");
  // A call with no argument list at all is accepted and leaves no provider running.
  auto nil = t_.call("Geolocation", "getCurrentPosition", std::nullopt);
  EXPECT_TRUE(nil.ok());
  EXPECT_TRUE(updatingManagers().empty());
  // A synchronous call of an asynchronous action is carried out on the main thread.
  auto sync = t_.call("Geolocation", "watchPosition", Json{"s", "sid", false, nullptr, nullptr, false}, true);
  ASSERT_TRUE(sync.ok());
  deliver({fix(1, 1)});
  EXPECT_EQ(answers("s").size(), 1u);
  // A number as watch id is its digits.
  call("watchPosition", {"n", 7, false, nullptr, nullptr, false});
  call("clearWatch", {"7"});
  // The watch of the synchronous call is still on the provider, so the provider stops only when
  // this second watch is cleared as well.
  call("clearWatch", {"sid"});
  EXPECT_TRUE(updatingManagers().empty());
}

TEST_F(KXGeolocationTest, ThePluginGoingAwayStopsItsProvidersAndPrompt) {
  {
    LMRTestApplication t(Json{{"features", {{"Geolocation", "KXGeolocation"}}}});
    // Geocoding is left on by default, so after the fix this watch has a geocoding under way when
    // its application is destroyed.
    ASSERT_TRUE(t.call("Geolocation", "watchPosition", Json{"w", "id"}).ok());
    CLLocationService::shared().deliverToUpdating({fix(1, 1)});
    t.loop().runUntilIdle();  // waits for the address now
    // Changed while the watch is running, so that the next request has to wait for the prompt. The
    // plugin then goes away with one request in each kind of wait.
    CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusNotDetermined);
    ASSERT_TRUE(t.call("Geolocation", "getCurrentPosition", Json{"p"}).ok());
  }
  t_.loop().runUntilIdle();
  // Both late events arrive after the plugin is destroyed. Neither may call back into it, and the
  // permission now granted must not start the request that was waiting.
  CLLocationService::shared().userAnswersAuthorization(kCLAuthorizationStatusAuthorizedAlways);
  ASSERT_TRUE(CLGeocodingService::shared().complete(0, {vor::testing::placemark()}, nullptr));
  t_.loop().runUntilIdle();
  EXPECT_TRUE(updatingManagers().empty());
}

TEST_F(KXGeolocationTest, PermissionOperationsReachableByName) {
  struct Case {
    CLAuthorizationStatus status;
    const char* authorized;
    bool decided;
    long hook;
  };
  // Restricted is the row where the operations differ: the key text says denied and the hook gives
  // 1, as for a denial, yet it does not count as a decision by the user.
  const Case cases[] = {{kCLAuthorizationStatusNotDetermined, g_lmr_string_notDetermined, false, 0},
                        {kCLAuthorizationStatusRestricted, g_lmr_string_denied, false, 1},
                        {kCLAuthorizationStatusDenied, g_lmr_string_denied, true, 1},
                        {kCLAuthorizationStatusAuthorizedAlways, g_lmr_string_authorized, true, 3},
                        {kCLAuthorizationStatusAuthorizedWhenInUse, g_lmr_string_authorized, true, 3}};
  rt::ClassInfo* cls = rt::getClass("KXGeolocation");
  // Made without a page or initWithWebView, which is enough for the permission hook and the
  // message texts.
  auto plugin = rt::make<KXGeolocation>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CLLocationService::shared().setAuthorizationStatus(c.status);
    // Asked for as an NSString, although the C++ method returns a std::string: a call by name
    // hands the text over in the runtime's own type.
    EXPECT_EQ(rt::send<rt::Ref<NSString>>(cls, rt::sel("locationAuthorized"))->utf8(), c.authorized);
    EXPECT_EQ(rt::send<bool>(cls, rt::sel("authorizeSystemStatus")), c.decided);
    EXPECT_EQ(rt::send<long>(plugin.get(), rt::sel("authorizeStatus")), c.hook);
  }
  CLLocationService::shared().setAccuracyAuthorization(CLAccuracyAuthorizationReducedAccuracy);
  EXPECT_TRUE(rt::send<bool>(cls, rt::sel("locationReducedAccuracy")));
  UIDevice::currentDevice()->setSystemVersionForTesting("13.7");
  // The reduced accuracy setting is still in place; the system version 13.7 alone turns the answer
  // to false.
  EXPECT_FALSE(rt::send<bool>(cls, rt::sel("locationReducedAccuracy")));
  CLLocationService::shared().setServicesEnabled(false);
  EXPECT_FALSE(rt::send<bool>(cls, rt::sel("locationServicesEnabled")));
  // These codes are looked up apart from the -1501 to -1505 answers, and the texts differ: code 3
  // reads "Unsupported provider", while a page gets "Not Support Provider" with -1503.
  const std::pair<int, const char*> texts[] = {{0, "Location service is not turned on"},
                                               {1, "Permission verification failed"},
                                               {2, "Unable to get location"},
                                               {3, "Unsupported provider"},
                                               {4, "Unsupported coordsType"},
                                               {-3, "This feature is not supported"}};  // the base's
  for (const auto& [code, text] : texts) EXPECT_EQ(plugin->errorMsgWithCode(code), text);
}

}  // namespace
