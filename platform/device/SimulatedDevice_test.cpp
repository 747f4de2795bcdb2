/*
 * Drives the simulated device with JSON profiles and world events, then checks what an application
 * would observe through the platform classes: location managers, the geocoder, sensors, screen,
 * microphone and camera. The simulated services are process-wide, so the fixture resets the
 * location, geocoding, proximity, device and screen state around a test, while the tests that
 * touch the accelerometer, microphone or camera reset those themselves. Many answers arrive
 * through the main loop, so a typical test applies a profile, makes a request, runs the loop and
 * then compares what its delegate or callback stored.
 */
#include "platform/device/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/testing/MainLoopFixture.h"
#include "platform/location/CLGeocoder.h"
#include "platform/location/CLLocationManager.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/AVCaptureDevice.h"
#include "platform/media/UIImagePickerController.h"
#include "platform/photos/PHMediaGenerator.h"
#include "platform/media/Microphone.h"
#include "platform/sensors/UIAccelerometer.h"
#include "platform/sensors/UIDeviceProximity.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScreen.h"

namespace {

using vor::Json;

// Keeps what a location manager reports, in order of arrival. An update that carries several fixes
// is flattened, so `lats` shows the sequence of positions but not how they were grouped into
// updates.
class Recorder : public CLLocationManagerDelegate {
 public:
  // Statuses are stored as plain ints so that they compare directly with the expected values,
  // where -1 stands for no decision.
  void locationManagerDidChangeAuthorizationStatus(CLLocationManager*, CLAuthorizationStatus s) override {
    statuses.push_back(s);
  }
  void locationManagerDidUpdateLocations(CLLocationManager*, const std::vector<rt::Ref<CLLocation>>& l) override {
    for (auto& f : l) lats.push_back(f->coordinate().latitude);
  }
  std::vector<int> statuses;
  std::vector<double> lats;
};

// The base fixture supplies the main loop. Being a base, it is built before the first reset and
// destroyed after the last one, so the loop exists during both.
class SimulatedDeviceTest : public vor::MainLoopFixture {
 protected:
  SimulatedDeviceTest() { reset(); }
  ~SimulatedDeviceTest() override { reset(); }
  static void reset() {
    vor::SimulatedDevice::stop();
    CLLocationService::shared().resetForTesting();
    CLGeocodingService::shared().resetForTesting();
    UIDeviceProximity::current().resetForTesting();
    UIDevice::currentDevice()->resetForTesting();
    UIScreen::mainScreen()->resetForTesting();
  }
  // Three fixes whose latitudes 1, 2 and 3 identify them in the recorder. Only the first has a
  // place, which the geocoder test relies on.
  static Json route() {
    return Json::parse(R"([{"lat": 1, "lon": 1, "place": {"locality": "One"}}, {"lat": 2, "lon": 2},
                           {"lat": 3, "lon": 3}])");
  }
};

// Traces the route with an interval of 2 s: fix 1 at the start, fix 2 after 2 s, then a stop. The
// restart reports fix 2 again as the current position and reaches fix 3 two seconds later, which
// gives 1, 2, 2, 3.
TEST_F(SimulatedDeviceTest, TheRouteIsReportedWhileManagersUpdate) {
  ASSERT_TRUE(vor::SimulatedDevice::applyProfile({{"location", {{"authorization", "always"}, {"interval", 2.0},
                                                                {"route", route()}}}}).ok());
  auto m = rt::make<CLLocationManager>();
  Recorder r;
  m->setDelegate(&r);
  // Ten seconds would cover five intervals, more than the whole route, so a route that ran without
  // an updating manager would show up here or in the next position reported.
  loop().advance(vor::seconds(10));
  EXPECT_TRUE(r.lats.empty()) << "nothing while not updating";
  m->startUpdatingLocation();
  // The first position is posted rather than delivered inside `startUpdatingLocation`, so the loop
  // has to run before it can be seen. No time passes here, so the route's timer does not fire.
  loop().runUntilIdle();
  EXPECT_EQ(r.lats, (std::vector<double>{1}));
  loop().advance(vor::seconds(2));
  EXPECT_EQ(r.lats, (std::vector<double>{1, 2}));
  m->stopUpdatingLocation();
  loop().advance(vor::seconds(10));
  EXPECT_EQ(r.lats, (std::vector<double>{1, 2})) << "the device stands still while nobody updates";
  m->startUpdatingLocation();
  loop().advance(vor::seconds(10));
  EXPECT_EQ(r.lats, (std::vector<double>{1, 2, 2, 3})) << "and stops at the route's end";
  // At the route's end no timer may stay scheduled, even though the manager is still updating.
  EXPECT_EQ(loop().pendingCountForTesting(), 0u);
  // The manager was not stopped after the route ended, so this fix is still reported to it.
  ASSERT_TRUE(vor::SimulatedDevice::moveTo({{"lat", 9}, {"lon", 9}}).ok());
  loop().runUntilIdle();
  EXPECT_EQ(r.lats.back(), 9);
  // `r` is declared after `m` and so is destroyed first; clearing the delegate keeps the manager
  // from holding a pointer to a dead recorder.
  m->setDelegate(nullptr);
}

// Runs the request through the possible prompt settings. With "allow", the status granted depends
// on which request was made: always or when in use.
TEST_F(SimulatedDeviceTest, ThePromptIsAnsweredAsTheProfileSays) {
  struct Case {
    const char* prompt;
    bool always;
    int expected;  // -1: stays open
  };
  const Case cases[] = {{"allow", true, kCLAuthorizationStatusAuthorizedAlways},
                        {"allow", false, kCLAuthorizationStatusAuthorizedWhenInUse},
                        {"deny", false, kCLAuthorizationStatusDenied},
                        {"none", true, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    // The profile names no authorization, so the default puts the status back to not determined
    // although the previous pass left it decided. The first status expected below depends on this.
    ASSERT_TRUE(vor::SimulatedDevice::applyProfile({{"location", {{"prompt", c.prompt}}}}).ok());
    auto m = rt::make<CLLocationManager>();
    Recorder r;
    m->setDelegate(&r);
    EXPECT_TRUE(r.statuses.empty()) << "reported later, on the main loop";
    loop().runUntilIdle();
    // Setting a delegate is enough to get one report of the current status, before any request is
    // made. The later counts include it: 1 means no decision yet, 2 means one decision.
    EXPECT_EQ(r.statuses, (std::vector<int>{kCLAuthorizationStatusNotDetermined}));
    c.always ? m->requestAlwaysAuthorization() : m->requestWhenInUseAuthorization();
    loop().runUntilIdle();
    if (c.expected < 0) {
      EXPECT_EQ(r.statuses.size(), 1u);
      // The open prompt is answered directly at the service, and the decision reaches the delegate
      // through the loop like an automatic one.
      CLLocationService::shared().userAnswersAuthorization(kCLAuthorizationStatusAuthorizedAlways);
      loop().runUntilIdle();
      EXPECT_EQ(r.statuses.back(), kCLAuthorizationStatusAuthorizedAlways);
    } else {
      ASSERT_EQ(r.statuses.size(), 2u);
      EXPECT_EQ(r.statuses[1], c.expected);
      // A request once decided does nothing.
      m->requestWhenInUseAuthorization();
      loop().runUntilIdle();
      EXPECT_EQ(r.statuses.size(), 2u);
    }
    m->setDelegate(nullptr);
  }
}

// The first point is about 157 m from the fix at 1, 1 and so within the 1 km limit. The second
// lies exactly on a fix, but that fix has no place and the nearest one that has is far beyond 1
// km, so the answer is error 8.
TEST_F(SimulatedDeviceTest, TheGeocoderAnswersWithTheNearestKnownPlace) {
  ASSERT_TRUE(vor::SimulatedDevice::applyProfile({{"location", {{"route", route()}}}}).ok());
  std::vector<std::string> got;
  auto ask = [&](double lat, double lon) {
    // The geocoder is a temporary and the test keeps no reference to it, yet the answer must still
    // arrive. The callback writes to `got` by reference, so the loop has to run before this test
    // returns.
    rt::make<CLGeocoder>()->reverseGeocodeLocation(
        rt::make<CLLocation>(CLLocationCoordinate2D{lat, lon}, 0, 5, 5, -1, -1).get(),
        [&](const std::vector<rt::Ref<CLPlacemark>>& p, NSError* e) {
          got.push_back(e ? "error " + std::to_string(e->code()) : p.at(0)->locality.value_or("?"));
        });
  };
  ask(1.001, 1.001);
  ask(2, 2);
  // Answers are posted: the callback must not run inside the request itself.
  EXPECT_TRUE(got.empty());
  loop().runUntilIdle();
  EXPECT_EQ(got, (std::vector<std::string>{"One", "error 8"}));
}

// The reasons are compared word for word, so rewording a message means changing this table too.
// Range cases sit just outside the limit where they can: latitude 91 against 90, orientation 9
// against 8, width 1 against 2.
TEST_F(SimulatedDeviceTest, BadProfilesAndEventsAreRefusedWithAReason) {
  struct Case {
    Json profile;
    const char* why;
  };
  const Case cases[] = {
      {Json::array(), "a device profile must be a JSON object"},
      {{{"location", {{"authorization", "maybe"}}}}, "unknown authorization \"maybe\""},
      {{{"location", {{"prompt", "later"}}}}, "\"prompt\" must be \"allow\", \"deny\" or \"none\""},
      {{{"location", {{"interval", -1}}}}, "\"interval\" must be 0 to 86400 seconds"},
      {{{"location", {{"servicesEnabled", "yes"}}}}, "\"servicesEnabled\" must be true or false"},
      {{{"location", {{"route", {{{"lat", 91}, {"lon", 0}}}}}}},
       "route: a fix needs numbers \"lat\" (-90..90) and \"lon\" (-180..180)"},
      {{{"sensors", {{"proximity", 1}}}}, "\"proximity\" must be true or false"},
      {{{"sensors", 3}}, "\"sensors\" must be an object"},
      {{{"microphone", 3}}, "\"microphone\" must be an object"},
      {{{"microphone", {{"permission", "maybe"}}}},
       "\"permission\" must be \"notDetermined\", \"denied\" or \"authorized\""},
      {{{"microphone", {{"amplitude", 2}}}}, "\"amplitude\" must be 0 to 1"},
      {{{"microphone", {{"tone", "la"}}}}, "\"tone\" must be a number"},
      {{{"camera", 3}}, "\"camera\" must be an object"},
      {{{"camera", {{"front", "yes"}}}}, "camera: \"front\" must be true, false or a list of \"photo\" and \"video\""},
      {{{"camera", {{"rear", {"photo", "x-ray"}}}}}, "camera: \"rear\" lists only \"photo\" and \"video\""},
      {{{"camera", {{"permission", "limited"}}}},
       "camera: \"permission\" must be \"notDetermined\", \"restricted\", \"denied\" or \"authorized\""},
      {{{"camera", {{"photo", {{"width", 1}}}}}}, "camera: \"photo\" sizes must be 2 to 8192 pixels"},
      {{{"camera", {{"photo", {{"orientation", 9}}}}}}, "camera: \"photo.orientation\" must be 1 to 8 (EXIF)"},
      {{{"camera", {{"clip", {{"seconds", 0}}}}}}, "camera: \"clip.seconds\" must be more than 0 and at most 60"},
      {{{"camera", {{"clip", {{"fps", 30}}}}}}, "camera: \"clip\" knows no \"fps\""},
      {{{"device", 3}}, "\"device\" must be an object"},
      {{{"device", {{"idiom", "tv"}}}}, "device: \"idiom\" must be \"phone\" or \"pad\""},
  };
  for (const Case& c : cases) {
    auto r = vor::SimulatedDevice::applyProfile(c.profile);
    ASSERT_FALSE(r.ok()) << c.profile.dump();
    EXPECT_EQ(r.error().message, c.why);
  }
  // The three events fail for different reasons: a latitude given as text, a sample without "z",
  // and a number where a boolean is required.
  EXPECT_FALSE(vor::SimulatedDevice::moveTo({{"lat", "1"}, {"lon", 2}}).ok());
  EXPECT_FALSE(vor::SimulatedDevice::accelerate({{"x", 1}, {"y", 2}}).ok());
  EXPECT_FALSE(vor::SimulatedDevice::proximity({{"near", 1}}).ok());
}

// The kind of device sets the platform's idiom and screen; a profile without it is a
// phone again.
TEST_F(SimulatedDeviceTest, TheDeviceIsAPhoneOrAPad) {
  struct Case {
    Json profile;
    UIUserInterfaceIdiom idiom;
    CGSize screen;
    double scale;
  };
  // The order matters. The pad comes before the empty profile, so the phone's values there prove a
  // return to the default rather than an untouched start, and the second pad does the same for the
  // explicit "phone".
  const Case cases[] = {
      {{{"device", {{"idiom", "pad"}}}}, UIUserInterfaceIdiomPad, {768, 1024}, 2},
      {Json::object(), UIUserInterfaceIdiomPhone, {390, 844}, 3},
      {{{"device", {{"idiom", "pad"}, {"coreSystemVersion", 2}}}}, UIUserInterfaceIdiomPad, {768, 1024}, 2},
      {{{"device", {{"idiom", "phone"}}}}, UIUserInterfaceIdiomPhone, {390, 844}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile.dump());
    ASSERT_TRUE(vor::SimulatedDevice::applyProfile(c.profile).ok());
    EXPECT_EQ(UIDevice::currentDevice()->userInterfaceIdiom(), c.idiom);
    EXPECT_EQ(UIScreen::mainScreen()->bounds().size.width, c.screen.width);
    EXPECT_EQ(UIScreen::mainScreen()->bounds().size.height, c.screen.height);
    EXPECT_EQ(UIScreen::mainScreen()->scale(), c.scale);
  }
}

TEST_F(SimulatedDeviceTest, SensorEvents) {
  ASSERT_TRUE(vor::SimulatedDevice::applyProfile({{"sensors", {{"proximity", false}}}}).ok());
  // With no proximity sensor in the profile the switch does not take, so monitoring reads back as
  // off.
  UIDeviceProximity::current().setProximityMonitoringEnabled(true);
  EXPECT_FALSE(UIDeviceProximity::current().isProximityMonitoringEnabled());
  // The event sets the state even though monitoring stayed off.
  ASSERT_TRUE(vor::SimulatedDevice::proximity({{"near", true}}).ok());
  EXPECT_TRUE(UIDeviceProximity::current().proximityState());

  // Starts at 0, so the -1 checked below can only come from the event. The sample is delivered
  // during `accelerate` itself; the loop is not run.
  struct Sink : UIAccelerometerDelegate {
    void accelerometerDidAccelerate(UIAccelerometer*, UIAcceleration* a) override { z = a->z(); }
    double z = 0;
  } sink;
  UIAccelerometer::sharedAccelerometer()->setDelegate(&sink);
  ASSERT_TRUE(vor::SimulatedDevice::accelerate({{"x", 0}, {"y", 0}, {"z", -1}}).ok());
  EXPECT_EQ(sink.z, -1);
  // The shared accelerometer outlives `sink`, which is on this stack frame, and the fixture does
  // not reset it.
  UIAccelerometer::sharedAccelerometer()->resetForTesting();
}

}  // namespace

// The microphone's prompt left to the user: a request waits until the world answers it.
TEST_F(SimulatedDeviceTest, MicrophonePrompt) {
  ASSERT_TRUE(vor::SimulatedDevice::applyProfile({{"microphone", {{"prompt", "none"}, {"tone", 1000}}}}).ok());
  EXPECT_EQ(vor::Microphone::shared().frequency(), 1000);
  AVAudioSession& session = AVAudioSession::sharedInstance();
  // Empty means not answered yet, which differs from an answer of false. The first check below
  // tests for emptiness, the later one for a stored false.
  std::optional<bool> granted;
  session.requestRecordPermission([&](bool g) { granted = g; });
  loop().runUntilIdle();
  EXPECT_FALSE(granted);
  EXPECT_TRUE(vor::SimulatedDevice::microphonePromptOpen());
  // An unknown answer is refused and leaves the prompt open, so the valid one that follows still
  // finds it.
  EXPECT_FALSE(vor::SimulatedDevice::changeMicrophone({{"prompt", "maybe"}}).ok());
  ASSERT_TRUE(vor::SimulatedDevice::changeMicrophone({{"prompt", "deny"}}).ok());
  loop().runUntilIdle();
  EXPECT_EQ(granted, std::optional<bool>(false));
  EXPECT_EQ(session.recordPermission(), AVAudioSessionRecordPermission::Denied);
  EXPECT_EQ(vor::SimulatedDevice::changeMicrophone({{"prompt", "allow"}}).error().message, "no microphone prompt is open");
  // An empty profile also resets the permission, here from denied back to undetermined.
  ASSERT_TRUE(vor::SimulatedDevice::applyProfile(Json::object()).ok());
  EXPECT_EQ(session.recordPermission(), AVAudioSessionRecordPermission::Undetermined);
  // The fixture's reset covers neither the session nor the microphone, so both are put back here
  // for later tests.
  session.resetForTesting();
  vor::Microphone::shared().resetForTesting();
}

namespace {

// Stores copies of the picked media, so the results can be examined after the pickers that made
// them are gone. `cancels` must stay 0, since a refused cancel may not reach the delegate.
class Shots : public rt::Object, public UIImagePickerControllerDelegate {
 public:
  void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController*,
                                                          const UIImagePickerMediaInfo& info) override {
    shots.push_back(info);
  }
  void imagePickerControllerDidCancel(UIImagePickerController*) override { cancels++; }
  std::vector<UIImagePickerMediaInfo> shots;
  int cancels = 0;
};

// The camera section: which cameras take what, the permission, and what the shutter makes.
TEST_F(SimulatedDeviceTest, CameraShootsWhatTheProfileSays) {
  ASSERT_TRUE(vor::SimulatedDevice::applyProfile(
                  {{"camera",
                    {{"front", false},
                     {"rear", {"photo", "video"}},
                     {"permission", "denied"},
                     {"photo", {{"width", 60}, {"height", 80}, {"orientation", 6}}},
                     {"clip", {{"width", 64}, {"height", 48}, {"seconds", 0.5}}}}}})
                  .ok());
  EXPECT_FALSE(UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDeviceFront));
  EXPECT_TRUE(
      UIImagePickerController::availableCaptureModesForCameraDevice(UIImagePickerControllerCameraDeviceFront).empty());
  EXPECT_EQ(UIImagePickerController::availableCaptureModesForCameraDevice(UIImagePickerControllerCameraDeviceRear).size(),
            2u);
  EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusDenied);

  auto shots = rt::make<Shots>();
  // One photo, then one movie, each from a fresh picker, so `shots[0]` is the image and `shots[1]`
  // the clip.
  for (bool video : {false, true}) {
    auto picker = rt::make<UIImagePickerController>();
    picker->sourceType = UIImagePickerControllerSourceTypeCamera;
    picker->mediaTypes = {video ? kUTTypeMovie : kUTTypeImage};
    // Shorter than the profile's 0.5 s clip, so the length found later shows which of the two
    // limits applied.
    picker->videoMaximumDuration = 0.12;
    picker->setDelegate(shots.get(), shots.get());
    // The shot succeeds although the profile denies the camera permission; the picker does not
    // depend on that status here.
    ASSERT_TRUE(picker->simulateShoot().ok());
    EXPECT_FALSE(picker->simulateShoot().ok());  // one shot per picker
    EXPECT_FALSE(picker->simulateCancel().ok());
    // Runs while this pass still holds the picker, so that the shot has reached the delegate
    // before the next picker is made.
    loop().runUntilIdle();
  }
  ASSERT_EQ(shots->shots.size(), 2u);
  const UIImagePickerMediaInfo& photo = shots->shots[0];
  EXPECT_EQ(photo.mediaType, kUTTypeImage);
  ASSERT_NE(photo.originalImage, nullptr);
  EXPECT_EQ(photo.originalImage->imageOrientation(), UIImageOrientationRight);
  EXPECT_EQ(photo.originalImage->size(), (CGSize{60, 80}));
  // The profile gives 60 x 80 as displayed. Orientation 6 is a quarter turn, so the stored pixels
  // are 80 wide and 60 high.
  EXPECT_EQ(photo.originalImage->pixelWidth(), 80);  // stored sideways
  const UIImagePickerMediaInfo& clip = shots->shots[1];
  EXPECT_EQ(clip.mediaType, kUTTypeMovie);
  ASSERT_TRUE(clip.mediaURL.has_value());
  std::string path = clip.mediaURL->substr(7);
  auto facts = vor::photos::probeMedia(false, path);
  ASSERT_TRUE(facts.ok()) << facts.error().message;
  EXPECT_EQ(facts->width, 64);
  EXPECT_LT(facts->seconds, 0.3);  // the picker's longest duration, not the profile's 0.5 s
  // The thumbnail shares the clip's name with the extension replaced, so "a.mov" has
  // "a.largeThumbnail" beside it.
  std::string thumb = std::filesystem::path(path).replace_extension(".largeThumbnail").string();
  EXPECT_TRUE(std::filesystem::exists(thumb));
  // The recording is a real file that outlives the picker, so the test deletes it and its
  // thumbnail.
  std::filesystem::remove(path);
  std::filesystem::remove(thumb);
  EXPECT_EQ(shots->cancels, 0);

  // Without a shutter (the profile's camera gone) nothing is shot.
  vor::SimulatedDevice::stop();
  auto picker = rt::make<UIImagePickerController>();
  picker->sourceType = UIImagePickerControllerSourceTypeCamera;
  EXPECT_FALSE(picker->simulateShoot().ok());
  // Picker and capture device keep static state that the fixture does not reset.
  UIImagePickerController::resetForTesting();
  AVCaptureDevice::resetForTesting();
}

// Follows the microphone's prompt with the opposite answer: the request waits, a bad word leaves
// it waiting, "allow" grants it, and a second answer is refused because no prompt is open any
// more.
TEST_F(SimulatedDeviceTest, CameraPrompt) {
  ASSERT_TRUE(vor::SimulatedDevice::applyProfile({{"camera", {{"prompt", "none"}}}}).ok());
  std::optional<bool> granted;
  AVCaptureDevice::requestAccessForMediaType(AVMediaTypeVideo, [&](bool g) { granted = g; });
  loop().runUntilIdle();
  EXPECT_FALSE(granted);
  EXPECT_TRUE(vor::SimulatedDevice::cameraPromptOpen());
  EXPECT_FALSE(vor::SimulatedDevice::changeCamera({{"prompt", "maybe"}}).ok());
  ASSERT_TRUE(vor::SimulatedDevice::changeCamera({{"prompt", "allow"}}).ok());
  loop().runUntilIdle();
  EXPECT_EQ(granted, std::optional<bool>(true));
  EXPECT_EQ(AVCaptureDevice::authorizationStatusForMediaType(AVMediaTypeVideo), AVAuthorizationStatusAuthorized);
  EXPECT_EQ(vor::SimulatedDevice::changeCamera({{"prompt", "deny"}}).error().message, "no camera prompt is open");
  AVCaptureDevice::resetForTesting();
}

}  // namespace
