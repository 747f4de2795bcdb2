/*
 * Checks the provider factory, the system provider, the address forms and the geocoding queue
 * against simulated platform services. A test first sets up the simulated services, then makes a
 * provider, gives it a recording delegate where reports matter, and drives it through the shared
 * services. Platform callbacks are queued on the main loop, so a test must run the loop until idle
 * before it looks for them, while a refused start reports at once. The fixture resets the
 * simulated services around each test, so settings made in one do not reach the next.
 */
#include "plugins/geolocation/KXLocationServer.h"

#include <gtest/gtest.h>

#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/testing/MainLoopFixture.h"
#include "plugins/geolocation/KXLocationServerManager.h"
#include "plugins/geolocation/KXSystemLocationServer.h"
#include "plugins/geolocation/testing/LocationTestSupport.h"
#include "runtime/Send.h"

namespace {

using vor::testing::fix;

// Records what a provider reports; answers only the operations it is told to.
class RecordingDelegate : public KXLocationServerDelegete {
 public:
  // The default ~0u has every bit set, so a delegate made without an argument answers all
  // operations; a test passes a mask to narrow that.
  explicit RecordingDelegate(unsigned answers = ~0u) : answers_(answers) {}
  bool respondsToLocationServerOperation(Operation op) const override { return answers_ & op; }
  void locationServerDidUpdateLocations(KXLocationServer*, const std::vector<rt::Ref<CLLocation>>& l,
                                        KXLocationAddress* a) override {
    // The copy holds a reference to each fix, so tests can compare them after the callback has
    // returned.
    updates.push_back(l);
    // Stored as a plain pointer that does not keep the address alive, so it is fit only for
    // comparing with null later.
    updateAddresses.push_back(a);
  }
  void locationServerDidFailWithError(KXLocationServer*, NSError* e) override { errors.emplace_back(e); }
  void locationServerGeocodeCompletion(KXLocationServer*, KXLocationAddress* a, NSError* e) override {
    // Both are wrapped in references, because the provider drops its own address when its
    // completion ends and the tests read it after that.
    geocodes.push_back({rt::Ref<KXLocationAddress>(a), rt::Ref<NSError>(e)});
  }

  std::vector<std::vector<rt::Ref<CLLocation>>> updates;
  std::vector<KXLocationAddress*> updateAddresses;
  std::vector<rt::Ref<NSError>> errors;
  std::vector<std::pair<rt::Ref<KXLocationAddress>, rt::Ref<NSError>>> geocodes;

 private:
  unsigned answers_;
};

class KXLocationServerTest : public vor::MainLoopFixture {
 protected:
  // Goes through the factory as a caller would, so these tests also depend on the name map and the
  // class lookup. Each call gives a new provider with its own manager.
  rt::Ref<KXSystemLocationServer> system() {
    const vor::Json name = "system";
    return rt::cast<KXSystemLocationServer>(KXLocationServerManager::getLocationServerPorvider(&name));
  }
  // As a fixture member it outlives the providers a test body makes, so those are gone before the
  // last reset.
  vor::testing::ScopedLocationStandIns standIns_;
};

TEST_F(KXLocationServerTest, FactoryMakesOnlyTheSystemProviderFromTheFixedMap) {
  struct Case {
    std::optional<vor::Json> name;  // nullopt: no value
    const char* expected;           // provider name, or nullptr for none
  };
  // "System" passes because the name is lower-cased first. JSON null and no value at all are
  // separate inputs that both mean "system". "baidu" and "AMap" are in the map but their classes
  // are absent here, while "xyz", the empty text and a class name are not keys, and 7 is not a
  // text.
  const Case cases[] = {{vor::Json("System"), "system"}, {vor::Json("system"), "system"}, {vor::Json(nullptr), "system"},
                        {std::nullopt, "system"},        {vor::Json("baidu"), nullptr},   {vor::Json("AMap"), nullptr},
                        {vor::Json("xyz"), nullptr},     {vor::Json(7), nullptr},         {vor::Json(""), nullptr},
                        {vor::Json("KXSystemLocationServer"), nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name->dump() : "no value");
    auto p = KXLocationServerManager::getLocationServerPorvider(c.name ? &*c.name : nullptr);
    if (!c.expected) {
      EXPECT_FALSE(p);
      continue;
    }
    ASSERT_TRUE(p);
    EXPECT_TRUE(rt::isKindOf<KXSystemLocationServer>(p.get()));
    EXPECT_EQ(p->providerName(), c.expected);
  }
  // Every call makes a new provider.
  const vor::Json name = "system";
  // Both temporary references live until the whole comparison is done, so the second provider
  // cannot reuse the first one's address and make the pointers equal by chance.
  EXPECT_NE(KXLocationServerManager::getLocationServerPorvider(&name).get(),
            KXLocationServerManager::getLocationServerPorvider(&name).get());
}

TEST_F(KXLocationServerTest, AnAbsentProviderClassGivesNoProvider) {
  // The class record must be fetched before the class is unregistered: the lookup by name fails
  // afterwards, and the record is needed to put the class back.
  rt::ClassInfo* cls = rt::getClass("KXSystemLocationServer");
  rt::unregisterClassForTesting("KXSystemLocationServer");
  const vor::Json name = "system";
  // EXPECT rather than ASSERT matters here: a failing ASSERT would leave the test before the class
  // is restored and upset the tests that follow.
  EXPECT_FALSE(KXLocationServerManager::getLocationServerPorvider(&name));
  EXPECT_FALSE(KXLocationServerManager::getLocationServer());
  rt::restoreClassForTesting(cls);
}

TEST_F(KXLocationServerTest, DefaultProviderTakesBothFlagsFromThePropertyList) {
  struct Case {
    vor::Json plist;
    bool background;
    long description;
  };
  // The flags are independent of each other. The second row sets both; in the last, "Location"
  // fails the exact comparison while the usage key counts although its value is null, which gives
  // false and 1.
  const Case cases[] = {
      {vor::Json::object(), false, 0},
      {{{"UIBackgroundModes", {"audio", "location"}}, {"NSLocationAlwaysUsageDescription", "why"}}, true, 1},
      {{{"UIBackgroundModes", "location"}}, false, 0},  // a text, not a list
      {{{"UIBackgroundModes", {"Location"}}, {"NSLocationAlwaysUsageDescription", nullptr}}, false, 1},
  };
  LMRTestApplication t;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plist.dump());
    t.app()->setInfoPlist(c.plist);
    auto p = KXLocationServerManager::getLocationServer();
    ASSERT_TRUE(p);
    // The default asks for "baidu" first; with that class absent, the name "system" shows that the
    // fallback was taken.
    EXPECT_EQ(p->providerName(), "system");
    EXPECT_EQ(p->allowsBackgroundLocationUpdates, c.background);
    EXPECT_EQ(p->locationDescription, c.description);
  }
  // The core reaches it by name.
  auto byName = rt::send<rt::Ref<rt::Object>>(rt::getClass("KXLocationServerManager"), rt::sel("getLocationServer"));
  EXPECT_TRUE(rt::isKindOf<KXSystemLocationServer>(byName.get()));
}

TEST_F(KXLocationServerTest, SupportedCoordinateTypes) {
  struct Case {
    std::optional<vor::Json> type;
    std::optional<std::string> expected;
  };
  // A match comes back in the caller's own spelling, so "Wgs84" stays "Wgs84", while null gives
  // the plain "wgs84". "wgs 84" fails on length alone, six characters against five. Unlike in the
  // factory, no value differs from null here and gives nothing.
  const Case cases[] = {{vor::Json(nullptr), "wgs84"}, {vor::Json("wgs84"), "wgs84"}, {vor::Json("WGS84"), "WGS84"},
                        {vor::Json("Wgs84"), "Wgs84"}, {vor::Json("gcj02"), std::nullopt},
                        {vor::Json("bd09ll"), std::nullopt}, {vor::Json("wgs 84"), std::nullopt},
                        {vor::Json(84), std::nullopt}, {std::nullopt, std::nullopt}};
  auto p = system();
  // The base class supports no coordinate type, not even for null, so what the system provider
  // answers comes from its own override.
  KXLocationServer base;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type->dump() : "no value");
    EXPECT_EQ(p->getSupportCoorType(c.type ? &*c.type : nullptr), c.expected);
    EXPECT_EQ(base.getSupportCoorType(c.type ? &*c.type : nullptr), std::nullopt);
  }
  EXPECT_EQ(p->getDefalutCoorType(), "wgs84");
}

TEST_F(KXLocationServerTest, StartLocationByAuthorizationStatus) {
  struct Case {
    CLAuthorizationStatus status;
    const char* denied;  // nullptr: starts
  };
  const Case cases[] = {
      {kCLAuthorizationStatusNotDetermined, nullptr},
      {kCLAuthorizationStatusRestricted, "Application's use of location services is restricted."},
      {kCLAuthorizationStatusDenied, "User has explicitly denied authorization for this application"},
      {kCLAuthorizationStatusAuthorizedAlways, nullptr},
      {kCLAuthorizationStatusAuthorizedWhenInUse, nullptr},
  };
  for (const Case& c : cases) {
    for (bool high : {true, false}) {
      SCOPED_TRACE(std::to_string(c.status) + (high ? " high" : " low"));
      // The status is set before the provider is made, so the authorization check in startLocation
      // sees this case's value.
      CLLocationService::shared().setAuthorizationStatus(c.status);
      RecordingDelegate d;
      auto p = system();
      p->setDelegate(&d);
      p->startLocation(high);
      // Failures come before the call returns.
      CLLocationManager* m = p->locationManager();
      if (c.denied) {
        // ASSERT, because the lines below index the first error and must not run on an empty list.
        ASSERT_EQ(d.errors.size(), 1u);
        EXPECT_EQ(d.errors[0]->domain(), "KXLocation");
        EXPECT_EQ(d.errors[0]->code(), 1);
        EXPECT_EQ(d.errors[0]->localizedDescription(), c.denied);
        EXPECT_FALSE(m->isUpdating());
        EXPECT_FALSE(p->locationStarted());
      } else {
        EXPECT_TRUE(d.errors.empty());
        EXPECT_TRUE(m->isUpdating());
        EXPECT_TRUE(p->locationStarted());
        EXPECT_EQ(p->highAccuracyEnabled(), high);
        // High accuracy takes every fix; low accuracy asks for steps of 10 metres and
        // hundred-metre accuracy.
        EXPECT_EQ(m->distanceFilter(), high ? kCLDistanceFilterNone : 10.0);
        EXPECT_EQ(m->desiredAccuracy(), high ? kCLLocationAccuracyBest : kCLLocationAccuracyHundredMeters);
        EXPECT_FALSE(m->pausesLocationUpdatesAutomatically());
      }
      p->stopLocation();
      EXPECT_FALSE(m->isUpdating());
      // Runs whatever this case queued while its provider and delegate still exist, so nothing is
      // carried over into the next case.
      loop().runUntilIdle();
    }
  }
  // Without an authorization status on the platform every start goes ahead.
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusDenied);
  // The status stays at denied on purpose: isAuthorized can then give true only because it asks
  // whether a status is offered before it reads one.
  CLLocationService::shared().setOffersAuthorizationStatus(false);
  auto p = system();
  EXPECT_TRUE(p->isAuthorized());
}

TEST_F(KXLocationServerTest, BackgroundUpdatesOnlyAboveVersionNineAndWhenDeclared) {
  struct Case {
    const char* version;
    bool declared;
    bool expected;
  };
  // The version must be strictly above 9.0, so "9.0" is refused and "9.1" passes. The last row
  // shows that a new version is not enough without the declaration.
  const Case cases[] = {{"14.0", true, true}, {"9.0", true, false}, {"9.1", true, true}, {"14.0", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.declared ? " declared" : ""));
    UIDevice::currentDevice()->setSystemVersionForTesting(c.version);
    auto p = system();
    p->allowsBackgroundLocationUpdates = c.declared;
    p->startLocation(true);
    EXPECT_EQ(p->locationManager()->allowsBackgroundLocationUpdates(), c.expected);
  }
}

TEST_F(KXLocationServerTest, OptionalPlatformOperationsAreUsedOnlyWhenOffered) {
  CLLocationService::shared().setOffersPausesSelector(false);
  auto p = system();
  p->startLocation(true);
  // With the setter not offered, startLocation skips it and the manager keeps its initial true;
  // the authorization test above sees false because there the setter is called.
  EXPECT_TRUE(p->locationManager()->pausesLocationUpdatesAutomatically());

  // A new provider asks for authorization once the manager reports "not determined".
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusNotDetermined);
  struct Case {
    long description;
    bool offersAlways, offersWhenInUse;
    int always, whenInUse;
  };
  // Description 1 asks for "always", 0 for "when in use". The two last rows offer only the other
  // request, and the provider then asks for nothing rather than switching to it.
  const Case cases[] = {{1, true, true, 1, 0}, {0, true, true, 0, 1}, {1, false, true, 0, 0}, {0, true, false, 0, 0}};
  for (const Case& c : cases) {
    CLLocationService::shared().setOffersAuthorizationRequests(c.offersAlways, c.offersWhenInUse);
    auto q = system();
    // Setting this after construction is early enough, because the status report that reads it
    // waits for the main loop.
    q->locationDescription = c.description;
    EXPECT_EQ(q->locationManager()->alwaysRequestsForTesting() + q->locationManager()->whenInUseRequestsForTesting(), 0)
        << "the status is reported after the delegate is set, not during";
    loop().runUntilIdle();
    EXPECT_EQ(q->locationManager()->alwaysRequestsForTesting(), c.always);
    EXPECT_EQ(q->locationManager()->whenInUseRequestsForTesting(), c.whenInUse);
  }
}

TEST_F(KXLocationServerTest, FixesPassOnUnchangedAndAFailureStopsWithItsOwnError) {
  RecordingDelegate d;
  auto p = system();
  p->setDelegate(&d);
  p->startLocation(true);
  auto a = fix(1, 2), b = fix(3, 4);
  CLLocationService::shared().deliver(p->locationManager(), {a, b});
  loop().runUntilIdle();
  ASSERT_EQ(d.updates.size(), 1u);
  EXPECT_EQ(d.updates[0], (std::vector<rt::Ref<CLLocation>>{a, b}));
  // The system provider reports fixes without an address; addresses come only from reverse
  // geocoding.
  EXPECT_EQ(d.updateAddresses[0], nullptr);

  // The platform's error has another domain and code, so the checks below show that the provider
  // replaces it with its own.
  CLLocationService::shared().fail(p->locationManager(), NSError::errorWithDomain(kCLErrorDomain, kCLErrorDenied));
  loop().runUntilIdle();
  ASSERT_EQ(d.errors.size(), 1u);
  EXPECT_EQ(d.errors[0]->domain(), "KXLocation");
  EXPECT_EQ(d.errors[0]->code(), 2);
  EXPECT_EQ(d.errors[0]->localizedDescription(), "Unable to get location");
  EXPECT_FALSE(p->locationManager()->isUpdating());
  EXPECT_FALSE(p->locationStarted());
  EXPECT_TRUE(p->highAccuracyEnabled()) << "the accuracy flag stays as it was";
}

TEST_F(KXLocationServerTest, OperationsTheDelegateDoesNotAnswerAreNotSent) {
  // Only the geocoding bit is set, so both the failure and the update reports must be held back.
  RecordingDelegate d(KXLocationServerDelegete::kGeocodeCompletion);
  auto p = system();
  p->setDelegate(&d);
  // The denied start takes the failure path; the authorized one then lets a fix through to the
  // update path. Both must stay silent.
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusDenied);
  p->startLocation(true);
  CLLocationService::shared().setAuthorizationStatus(kCLAuthorizationStatusAuthorizedAlways);
  p->startLocation(true);
  CLLocationService::shared().deliver(p->locationManager(), {fix(1, 2)});
  loop().runUntilIdle();
  EXPECT_TRUE(d.errors.empty());
  EXPECT_TRUE(d.updates.empty());
}

TEST_F(KXLocationServerTest, ReverseGeocodingMapsTheFirstPlacemark) {
  RecordingDelegate d;
  auto p = system();
  p->setDelegate(&d);
  auto geo = &CLGeocodingService::shared();
  for (int i = 0; i < 4; ++i) p->reverseGeocodeLocation(fix(52.52, 13.405).get());
  ASSERT_EQ(geo->pending().size(), 4u);
  auto other = CLPlacemark::fromJson({{"locality", "Potsdam"}});
  auto error = NSError::errorWithDomain(kCLErrorDomain, kCLErrorGeocodeFoundNoResult);
  // Index 0 is used four times because a completed request leaves the pending list and the next
  // one moves up. The four answers are two placemarks, none, a placemark with an error, and an
  // error alone.
  ASSERT_TRUE(geo->complete(0, {vor::testing::placemark(), other}, nullptr));
  ASSERT_TRUE(geo->complete(0, {}, nullptr));
  ASSERT_TRUE(geo->complete(0, {vor::testing::placemark()}, error));
  ASSERT_TRUE(geo->complete(0, {}, error));
  EXPECT_TRUE(d.geocodes.empty()) << "completions arrive on the main loop";
  loop().runUntilIdle();
  ASSERT_EQ(d.geocodes.size(), 4u);
  ASSERT_TRUE(d.geocodes[0].first);
  // The city comes from the placemark's locality, the district from its subLocality, the street
  // and number from its thoroughfare fields and "addresses" from its name. Fields the placemark
  // lacks, such as poiName, are left out because the argument is false.
  EXPECT_EQ(d.geocodes[0].first->toJSObject(false),
            vor::Json::parse(R"({"address":{"country":"Germany","province":"Berlin","city":"Berlin",
              "district":"Mitte","street":"Alexanderplatz","postalCode":"10178","streetNum":"1"},
              "addresses":"Alexanderplatz 1"})"));
  EXPECT_FALSE(d.geocodes[0].second);
  // An empty answer without an error still reaches the delegate, with null for both address and
  // error.
  EXPECT_FALSE(d.geocodes[1].first);
  EXPECT_FALSE(d.geocodes[1].second);
  EXPECT_FALSE(d.geocodes[2].first) << "an error gives no address, whatever came with it";
  EXPECT_EQ(d.geocodes[2].second.get(), error.get());
  EXPECT_FALSE(d.geocodes[3].first);
  EXPECT_EQ(p->isReversing, false) << "the provider leaves the flag to its user";
}

TEST_F(KXLocationServerTest, AddressForms) {
  KXLocationAddress cityOnly;
  cityOnly.city = "Berlin";
  // With false, unset fields are left out, "addresses" among them; with true each of them is
  // written as null.
  EXPECT_EQ(cityOnly.toJSObject(false), vor::Json::parse(R"({"address":{"city":"Berlin"}})"));
  EXPECT_EQ(cityOnly.toJSObject(true), vor::Json::parse(R"({"address":{"country":null,"province":null,
      "city":"Berlin","district":null,"street":null,"poiName":null,"postalCode":null,"cityCode":null,
      "streetNum":null},"addresses":null})"));
  EXPECT_EQ(KXLocationAddress().toJSObject(false), vor::Json::parse(R"({"address":{}})"));
  EXPECT_EQ(KXLocationAddress().fullAddress(), "");

  auto full = KXSystemLocationAddress::addressWithCLPlacemark(vor::testing::placemark().get());
  // The parts are joined without separators: "Berlin", "Mitte", "Alexanderplatz", then the
  // placemark's name "Alexanderplatz 1". "Berlin" appears once although province and city both
  // hold it, and country and postal code do not appear.
  EXPECT_EQ(full->fullAddress(), "BerlinMitteAlexanderplatzAlexanderplatz 1");
  EXPECT_FALSE(full->poiName);
  EXPECT_FALSE(full->cityCode);
  KXLocationAddress streetOnly;
  streetOnly.country = "Germany";
  streetOnly.street = "Unter den Linden";
  EXPECT_EQ(streetOnly.fullAddress(), "Unter den Linden");
}

TEST_F(KXLocationServerTest, GeocodingQueueIsFirstInFirstOutAndBounded) {
  KXLocationServer q;
  EXPECT_FALSE(q.getFirstLocation());
  q.removeFirstLocation();  // nothing happens on an empty queue
  auto a = fix(1, 1), b = fix(2, 2);
  q.addLocations({a, b});
  EXPECT_EQ(q.getFirstLocation().get(), a.get());
  q.removeFirstLocation();
  EXPECT_EQ(q.getFirstLocation().get(), b.get());
  q.removeAllLocation();
  EXPECT_EQ(q.queuedLocationCount(), 0u);

  // A busy watch cannot grow it without end; the head (being geocoded) stays.
  q.addLocations({a});
  // Each call adds one fix, 101 in all with the head, and the count must still end exactly at the
  // limit. If room were made by dropping the oldest entry, the head check below would fail.
  for (int i = 0; i < 100; ++i) q.addLocations({fix(3, i)});
  EXPECT_EQ(q.queuedLocationCount(), KXLocationServer::kMaxQueuedLocations);
  EXPECT_EQ(q.getFirstLocation().get(), a.get());
}

}  // namespace
