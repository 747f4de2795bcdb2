/*
 * Runs the Camera plugin against a simulated device and checks what a page, the screen and the
 * disk get back. A test sets device and permission state, starts an action through the test
 * application, then plays the user on the picker or crop editor found on top. The answers are read
 * from the application's sink by callback id, and the written file is opened and measured. Much of
 * the state is process-wide, so the fixture resets it on teardown, and settle() must run before
 * results are read. A second fixture lays the same application out on a pad-sized screen for the
 * popover.
 */
#include "media/camera/KXCamera.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/engine/KWDeviceOSInfo.h"
#include "core/engine/KWPathUtil.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/app/LMRCore.h"
#include "core/testing/LMRTestApplication.h"
#include "core/web/LMRCoreAppFrame.h"
#include "media/camera/KXEmptyBlackViewController.h"
#include "media/picker/QXPhotoSizeEditController.h"
#include "media/picker/QXRVImageManager+QXYon.h"
#include "packages/hud/ProgressHUD.h"
#include "platform/device/SimulatedDevice.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/AVCaptureDevice.h"
#include "platform/media/testing/MediaFixtures.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/UIFixture.h"
#include "runtime/Send.h"

namespace fs = std::filesystem;

namespace {

using vor::Json;

// A file that cannot be opened reads as an empty string, so a missing photo shows up as a failed
// comparison of its first bytes and not as an error here.
std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What ffprobe says of a file's first video stream: "codec width height".
std::string probe(const std::string& path) {
  // The options drop the section name and join the fields with "x", so an H.264 clip of 160 by 120
  // prints as h264x160x120. The path stands between single quotes for the shell and must not
  // contain one itself.
  std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0:s=x '" +
                    path + "' 2>/dev/null";
  std::string out;
  // When popen fails, or ffprobe prints nothing, the result stays empty; error output is
  // discarded, so callers print the probe text in their failure messages.
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Members are built in declaration order: the UI is reset first, then the application, the root
// controller and the window are made. The destructor body still sees them all, so it can close a
// camera and pump the loop before they go.
class CameraTest : public ::testing::Test {
 protected:
  // The window and root controller must be in place before the application is told to present on
  // them. The empty camera profile at the end gives a test a starting device that it can replace
  // with its own.
  CameraTest() {
    window_->setRootViewController(root_.get());
    window_->makeKeyAndVisible();
    t_.core()->setPersentViewController(root_.get());
    t_.app()->mainFrame();
    device(Json::object());
  }
  ~CameraTest() override {
    // A camera left up ends with its cancel, as the user would leave it.
    if (camera()) (void)camera()->simulateCancel();
    // The cancel above may have queued an answer and a dismissal. They have to run before the
    // singletons below are reset, or they would act on state that has already been cleared.
    settle();
    vor::SimulatedDevice::stop();
    AVCaptureDevice::resetForTesting();
    AVAudioSession::sharedInstance().resetForTesting();
    UIImagePickerController::resetForTesting();
    QXRVImageManagerAdditions::shared().setOption(nullptr);
    ProgressHUD::resetForTesting();
    vor::resetUIForTesting();
  }

  // A rejected profile is a fatal failure, yet ASSERT_TRUE returns only from this helper; the
  // calling test or constructor carries on. Being a void function is what lets the constructor
  // make this check at all.
  void device(Json camera) {
    auto r = vor::SimulatedDevice::applyProfile({{"camera", camera}});
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // Background work can post to the main loop, and that can start more background work, so one
  // pass is not enough. Each of the three rounds drains the queues, runs the loop, moves its time
  // on by a second for delayed tasks and runs it again, three seconds in all.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      LMRCore::waitForBackgroundIdle(vor::seconds(60));
      vor::waitGlobalQueuesIdle(vor::seconds(60));
      t_.loop().runUntilIdle();
      t_.loop().advance(vor::seconds(1));
      t_.loop().runUntilIdle();
    }
  }
  // The page's argument list is the callback id followed by the options. On return the permission
  // steps and the presentation have had time to finish, so a test can look for a camera or an
  // answer at once.
  void capture(const std::string& cb, Json options = Json::object(), const char* action = "captureImage") {
    ASSERT_TRUE(t_.call("Camera", action, Json::array({cb, options})).ok());
    settle();
  }
  // A timeout is not reported here: the list simply comes back shorter, and callers check its
  // size. Settling after the first n answers lets a wrongly repeated answer arrive too, so a check
  // for exactly one can catch it.
  std::vector<LMRPageAnswer> waitAnswers(const std::string& cb, size_t n = 1) {
    t_.loop().runUntil([&] { return t_.sink().answersFor(cb).size() >= n; }, vor::seconds(120));
    settle();
    return t_.sink().answersFor(cb);
  }
  // The cast gives null when nothing is on top and also when the top dialog is of another kind, so
  // a null check tells whether a camera is shown. The pointer returned is raw; the static
  // reference passed along outlives the call.
  static UIImagePickerController* camera() {
    static rt::Ref<rt::Object> keep;
    return dynamic_cast<UIImagePickerController*>(vor::SimulatedUser::topDialog(keep));
  }
  rt::Ref<KXCamera> plugin() { return rt::cast<KXCamera>(t_.app()->feature()->getPluginObjFromName("Camera")); }
  // A page path that cannot be mapped becomes an empty string, which readAll() then turns into
  // empty contents.
  std::string sysPath(const std::string& page) {
    return KWPathUtil::h5Path2SysPath(page, "", t_.app().get()).value_or("");
  }
  // Shoots with the camera shown and returns the answer.
  LMRPageAnswer shoot(const std::string& cb) {
    EXPECT_NE(camera(), nullptr);
    // ASSERT macros cannot be used in a function that returns a value, so the missing camera is
    // recorded by the EXPECT above and an empty answer is returned in place of calling through
    // null.
    if (!camera()) return {};
    auto r = camera()->simulateShoot();
    EXPECT_TRUE(r.ok()) << r.error().message;
    auto a = waitAnswers(cb);
    EXPECT_EQ(a.size(), 1u);
    return a.empty() ? LMRPageAnswer{} : a.back();
  }
  // For answers with status 2, whose message is an object holding a code and a text. A successful
  // capture answers with a plain path string instead, which has no such member.
  static std::string errorMessage(const LMRPageAnswer& a) { return a.message.value("message", ""); }

  // A member whose constructor does the work, declared ahead of the others so that the UI is reset
  // before the application, the controller and the window are built.
  struct UIReset {
    UIReset() { vor::resetUIForTesting(); }
  } reset_;
  // Registers the class KXCamera under the feature name "Camera", the name used both by the page
  // calls and by the lookup in plugin().
  LMRTestApplication t_{{{"features", {{"Camera", "KXCamera"}}}}};
  rt::Ref<UIViewController> root_ = rt::make<UIViewController>();
  rt::Ref<UIWindow> window_ = rt::make<UIWindow>();
};

// Walks the permission outcomes for photos and videos in one application, row after row. Each row
// has to leave the plugin idle, because the next one starts a capture on the same instance.
TEST_F(CameraTest, PermissionsDecideBetweenCameraAndRefusal) {
  struct Row {
    const char* name;
    const char* action;
    int64_t camera;        // raw capture authorization status
    const char* prompt;
    // False makes the capture device class stop answering the authorization query. The capture
    // then goes ahead even with status 2, which is a refusal in the other photo row that uses it.
    bool statusQuery;
    AVAudioSessionRecordPermission mic;
    const char* micPrompt;
    const char* answer;    // "" the camera is shown; "none" nothing at all
  };
  using M = AVAudioSessionRecordPermission;
  // A photo ignores the microphone, as the first row shows the camera with it denied. For a video
  // the camera is checked first: with both denied, the answer is the filming message. Raw status 7
  // is outside 0 to 3 and leads to neither a camera nor an answer.
  const Row rows[] = {
      {"photo authorized", "captureImage", 3, "allow", true, M::Denied, "allow", ""},
      {"photo denied", "captureImage", 2, "allow", true, M::Granted, "allow", "No filming permission"},
      {"photo restricted", "captureImage", 1, "allow", true, M::Granted, "allow", "No filming permission"},
      {"photo asked, allowed", "captureImage", 0, "allow", true, M::Granted, "allow", ""},
      {"photo asked, refused", "captureImage", 0, "deny", true, M::Granted, "allow", "No filming permission"},
      {"photo unknown status", "captureImage", 7, "allow", true, M::Granted, "allow", "none"},
      {"photo without a status query", "captureImage", 2, "allow", false, M::Granted, "allow", ""},
      {"video microphone denied", "startVideoCapture", 3, "allow", true, M::Denied, "allow", "No microphone permissions"},
      {"video microphone asked, allowed", "startVideoCapture", 3, "allow", true, M::Undetermined, "allow", ""},
      {"video microphone asked, refused", "startVideoCapture", 3, "allow", true, M::Undetermined, "deny",
       "No microphone permissions"},
      {"video camera denied first", "startVideoCapture", 2, "allow", true, M::Denied, "allow", "No filming permission"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    device({{"prompt", r.prompt}});
    AVCaptureDevice::setAuthorizationStatus(r.camera);
    AVCaptureDevice::setRespondsToAuthorizationStatus(r.statusQuery);
    AVAudioSession::sharedInstance().resetForTesting();
    AVAudioSession::sharedInstance().setRecordPermission(r.mic);
    std::string answer = r.micPrompt;
    // The responder keeps its own copy of the row's text. It gives a definite yes or no each time,
    // so a microphone question in this test is never left open.
    AVAudioSession::sharedInstance().setPromptResponder([answer]() -> std::optional<bool> { return answer == "allow"; });
    // The sink is shared by all the rows, so a fresh callback id keeps one row's answers from
    // being counted in another.
    std::string cb = "perm" + std::to_string(n++);
    capture(cb, Json::object(), r.action);
    auto answers = t_.sink().answersFor(cb);
    if (std::string(r.answer).empty()) {
      EXPECT_TRUE(answers.empty());
      ASSERT_NE(camera(), nullptr);
      EXPECT_EQ(camera()->capturesVideo(), std::string(r.action) == "startVideoCapture");
      // Only the row where the microphone question is asked and allowed gets here, and it must
      // leave the audio session in the play-and-record category.
      if (camera()->capturesVideo() && r.mic == M::Undetermined) {
        EXPECT_EQ(AVAudioSession::sharedInstance().category(), AVAudioSessionCategoryPlayAndRecord);
      }
      // Closes the camera before the next row. It also shows that a capture which has answered
      // nothing so far gives exactly one answer, "cancel", when the user backs out.
      ASSERT_TRUE(camera()->simulateCancel().ok());
      settle();
      ASSERT_EQ(t_.sink().answersFor(cb).size(), 1u);
      EXPECT_EQ(errorMessage(t_.sink().answersFor(cb)[0]), "cancel");
    } else if (std::string(r.answer) == "none") {
      EXPECT_TRUE(answers.empty());
      EXPECT_EQ(camera(), nullptr);
    } else {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].status, 2);
      EXPECT_EQ(answers[0].message.value("code", 0), 2);
      EXPECT_EQ(errorMessage(answers[0]), r.answer);
      EXPECT_EQ(camera(), nullptr);
    }
    // Checked for every outcome, including the unknown status that answers nothing: even that
    // silent path must release the operation.
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
  }
}

// With the prompt unanswered, the settled capture shows neither camera nor refusal. Allowing it
// later resumes the same page call: the camera appears without a second captureImage.
TEST_F(CameraTest, PromptLeftOpenContinuesWhenTheUserAnswers) {
  device({{"prompt", "none"}});
  capture("open");
  EXPECT_TRUE(vor::SimulatedDevice::cameraPromptOpen());
  EXPECT_EQ(camera(), nullptr);
  ASSERT_TRUE(vor::SimulatedDevice::changeCamera({{"prompt", "allow"}}).ok());
  settle();
  ASSERT_NE(camera(), nullptr);
  EXPECT_EQ(KXCamera::authorizationStatusForVideoType()->utf8(), "authorized");
}

TEST_F(CameraTest, DeviceAbilitiesAndBusyAnswers) {
  struct Row {
    const char* name;
    Json camera;
    // True lets the plugin ask about the front and rear camera separately; false leaves only the
    // coarser source queries. That is why a missing front camera with index 2 answers "device
    // invalid" in the first row, but shows a camera in the row with source queries.
    bool cameraQueries;
    const char* action;
    Json options;
    const char* answer;  // "" the camera is shown
  };
  // Index 1 asks for the rear camera and 2 for the front, and the index may come as text, as in
  // "2". A camera that is missing answers "device invalid"; one that is there but cannot take the
  // wanted medium answers "no support".
  const std::vector<Row> rows = {
      {"front missing", {{"front", false}}, true, "captureImage", {{"index", 2}}, "device invalid"},
      {"front missing, rear asked", {{"front", false}}, true, "captureImage", {{"index", 1}}, ""},
      {"rear takes photos only", {{"rear", {"photo"}}}, true, "startVideoCapture", Json::object(), "no support"},
      {"front takes videos only", {{"front", {"video"}}}, true, "captureImage", {{"index", "2"}}, "no support"},
      {"no camera, source queries", {{"front", false}, {"rear", false}}, false, "captureImage", Json::object(),
       "device invalid"},
      {"front missing, source queries", {{"front", false}}, false, "captureImage", {{"index", 2}}, ""},
      {"no camera records, source queries", {{"rear", {"photo"}}, {"front", {"photo"}}}, false, "startVideoCapture",
       Json::object(), "no support"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    device(r.camera);
    auto hw = UIImagePickerController::hardware();
    // This is a copy, taken after the row's profile was applied, so storing it again changes just
    // this flag and keeps the rest of the current hardware.
    hw.cameraQueries = r.cameraQueries;
    UIImagePickerController::setHardware(hw);
    // With the microphone granted, a refused video row can only be due to the camera's abilities
    // and not to a permission.
    AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Granted);
    std::string cb = "hw" + std::to_string(n++);
    capture(cb, r.options, r.action);
    auto answers = t_.sink().answersFor(cb);
    if (std::string(r.answer).empty()) {
      ASSERT_NE(camera(), nullptr);
      EXPECT_TRUE(answers.empty());
      ASSERT_TRUE(camera()->simulateCancel().ok());
      settle();
    } else {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(errorMessage(answers[0]), r.answer);
      EXPECT_EQ(camera(), nullptr);
    }
  }

  // A second capture while one is up is turned away; the first goes on.
  device(Json::object());
  capture("first");
  ASSERT_NE(camera(), nullptr);
  // Asks for another format on purpose: if the refused call overwrote the stored options, the
  // first photo would come out as a PNG.
  capture("second", {{"format", "png"}});
  ASSERT_EQ(t_.sink().answersFor("second").size(), 1u);
  EXPECT_EQ(errorMessage(t_.sink().answersFor("second")[0]), "device busy");
  LMRPageAnswer a = shoot("first");
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(fs::path(a.message.get<std::string>()).extension(), ".jpg");
  // Written with the first call's options, not the refused one's ("png").
  EXPECT_EQ(readAll(sysPath(a.message.get<std::string>())).substr(0, 2), "\xFF\xD8");
}

TEST_F(CameraTest, CancelAnswersOnceAndLeavesTheCameraIdle) {
  capture("c1");
  ASSERT_NE(camera(), nullptr);
  ASSERT_TRUE(camera()->simulateCancel().ok());
  // The first cancel may already have taken the camera off the screen, so both outcomes pass: no
  // camera found, or a second cancel that reports failure.
  EXPECT_FALSE(camera() && camera()->simulateCancel().ok());
  settle();
  auto answers = t_.sink().answersFor("c1");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 2);
  EXPECT_EQ(answers[0].message.value("code", 0), 2);
  EXPECT_EQ(errorMessage(answers[0]), "cancel");
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
  EXPECT_EQ(root_->presentedViewController(), nullptr);

  // A full capture after the cancel shows that the plugin can really be used again, beyond what
  // its pending flag says.
  capture("c2");
  EXPECT_EQ(shoot("c2").status, 1);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
}

TEST_F(CameraTest, PhotosAreScaledTurnedUprightAndWritten) {
  // The shutter's photo: 1200 × 1600 as displayed, stored landscape with EXIF 6, its red
  // block in the stored top-left corner, which shows at the top right.
  struct Row {
    const char* name;
    Json options;
    int width, height;
    const char* extension;
    const char* folder;
  };
  // The resolution's larger number bounds the long side. For 1280×720 the factor is 1280/1600 =
  // 0.8, giving 960 × 1280; for 960*540 it is 0.6, giving 720 × 960. Compression bounds the short
  // side at 1080 instead: 1080/1200 = 0.9, giving 1080 × 1440.
  const std::vector<Row> rows = {
      {"default 1280×720", Json::object(), 960, 1280, ".jpg", "_doc"},
      {"960*540", {{"resolution", "960*540"}}, 720, 960, ".jpg", "_doc"},
      {"640*480", {{"resolution", "640*480"}}, 480, 640, ".jpg", "_doc"},
      {"high keeps the size", {{"resolution", "high"}}, 1200, 1600, ".jpg", "_doc"},
      {"png in a folder", {{"format", "png"}, {"filename", "_doc/shots/"}}, 960, 1280, ".png", "_doc/shots"},
      {"compressed", {{"sizeType", {"compressed"}}, {"resolution", "high"}}, 1080, 1440, ".jpg", "_doc"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string cb = "ph" + std::to_string(n++);
    capture(cb, r.options);
    LMRPageAnswer a = shoot(cb);
    ASSERT_EQ(a.status, 1);
    std::string page = a.message.get<std::string>();
    EXPECT_EQ(fs::path(page).parent_path().string(), r.folder);
    EXPECT_EQ(fs::path(page).filename().string().rfind("photo_", 0), 0u) << page;
    EXPECT_EQ(fs::path(page).extension(), r.extension);
    std::string bytes = readAll(sysPath(page));
    if (std::string(r.extension) == ".png") {
      // A PNG file starts with a byte that is not text, followed by the letters PNG, so the
      // comparison begins at the second byte.
      EXPECT_EQ(bytes.substr(1, 3), "PNG");
    } else {
      EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    }
    auto image = UIImage::imageWithData(bytes);
    ASSERT_NE(image, nullptr);
    // Upright orientation together with the portrait size means that the pixels themselves were
    // turned, and that the file does not depend on a viewer applying an orientation tag.
    EXPECT_EQ(image->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(image->pixelWidth(), r.width);
    EXPECT_EQ(image->pixelHeight(), r.height);
    const vor::RGBABitmap& px = image->bitmap();
    // Four bytes per pixel, row after row. In a 960-wide photo the point (957, 2) starts at byte
    // (2 × 960 + 957) × 4 = 11508.
    auto at = [&](int x, int y) { return px.pixels.data() + (static_cast<size_t>(y) * px.width + x) * 4; };
    const uint8_t* topRight = at(px.width - 3, 2);
    const uint8_t* topLeft = at(2, 2);
    // The limits are loose because JPEG shifts colours a little. Red at the top right proves the
    // turn; the check on the top left would catch a photo left as stored, where the red block sits
    // in that corner.
    EXPECT_GT(topRight[0], 200);
    EXPECT_LT(topRight[1], 60);
    EXPECT_FALSE(topLeft[0] > 200 && topLeft[1] < 60);
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
  }
}

TEST_F(CameraTest, CompressedPhotosLoseDetailThatOriginalsKeep) {
  // The same shot twice, written as taken and compressed (the 1080 rule keeps 960 × 1280;
  // quality 0.5 before the writer's own encoding).
  std::vector<rt::Ref<UIImage>> images;
  for (Json sizeType : {Json::array({"original"}), Json::array({"compressed"})}) {
    std::string cb = "q" + sizeType[0].get<std::string>();
    capture(cb, {{"sizeType", sizeType}});
    LMRPageAnswer a = shoot(cb);
    ASSERT_EQ(a.status, 1);
    images.push_back(UIImage::imageWithData(readAll(sysPath(a.message.get<std::string>()))));
    ASSERT_NE(images.back(), nullptr);
    // Both photos must have the same size, otherwise the byte-by-byte comparison below would pair
    // unrelated pixels.
    EXPECT_EQ(images.back()->pixelWidth(), 960);
    EXPECT_EQ(images.back()->pixelHeight(), 1280);
  }
  const auto& a = images[0]->bitmap().pixels;
  const auto& b = images[1]->bitmap().pixels;
  ASSERT_EQ(a.size(), b.size());
  // Mean absolute difference over all channel bytes, alpha included. With 960 × 1280 × 4 = 4915200
  // bytes, the threshold of 0.2 needs a total difference above 983040.
  double diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff += std::abs(int(a[i]) - int(b[i]));
  diff /= static_cast<double>(a.size());
  EXPECT_GT(diff, 0.2) << diff;
}

// A web view whose page was lost while the camera was up is loaded again before the
// answer, so the answer has a page to reach.
TEST_F(CameraTest, ALostPageIsLoadedAgainBeforeTheAnswer) {
  LMRWebEngine* engine = t_.app()->mainFrame()->webEngine();
  ASSERT_NE(engine, nullptr);
  // The engine needs a page address before the page is lost, as there would otherwise be nothing
  // to load again; the check on pageurl() below guards this precondition.
  t_.app()->mainFrame()->loadPage("file://" + t_.appDir() + "/www/index.html");
  settle();
  ASSERT_FALSE(engine->pageurl().empty());
  capture("lost");
  ASSERT_NE(camera(), nullptr);
  // The page is ended after the camera is up, so the loss falls between the call and its answer.
  // Shooting must then both succeed and leave the engine with a live page.
  engine->pageEnded("the page crashed");
  ASSERT_TRUE(engine->isPageLost());
  LMRPageAnswer a = shoot("lost");
  EXPECT_EQ(a.status, 1);
  EXPECT_FALSE(engine->isPageLost());
}

TEST_F(CameraTest, PhotoThatCannotBeWrittenIsNotAnsweredAsSuccess) {
  capture("w");
  ASSERT_NE(camera(), nullptr);
  // The reserved target becomes a folder: the write cannot replace it.
  std::string target = plugin()->pickerForTesting()->saveFileName();
  // The name is already reserved by a file, which has to go before a folder can take its place.
  // The inner folder keeps it non-empty, so it cannot simply be replaced by the photo.
  fs::remove(target);
  fs::create_directories(target + "/inside");
  LMRPageAnswer a = shoot("w");
  EXPECT_EQ(a.status, 2);
  EXPECT_EQ(a.message.value("code", 0), -5);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
}

// A capture the disk cannot hold (here the sandbox's disk budget spent) is answered with
// -5 and why, and leaves nothing: not the photo, not the recording handed over, not the
// name reserved for the output. A recording the shutter could not hand over was never
// answered, and its reserved name stayed.
TEST_F(CameraTest, ACaptureOnAFullDiskIsAnsweredAndLeavesNothing) {
  AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Granted);
  device({{"clip", {{"width", 160}, {"height", 120}, {"seconds", 0.5}}}});
  // 1 << 10 is 1024 bytes, too little for the photo or the clip. The budget covers both rows and
  // ends with the test body, before the fixture's teardown runs.
  vor::ScopedDiskBudget budget(1 << 10);
  struct Row {
    const char* action;
    Json options;
  } rows[] = {{"captureImage", Json::object()}, {"startVideoCapture", {{"videoCompress", false}}}};
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    std::string cb = "full" + std::to_string(n++);
    capture(cb, r.options, r.action);
    ASSERT_NE(camera(), nullptr);
    // Read while the picker is up, because the plugin lets go of it when the capture ends and the
    // name could not be asked for afterwards.
    std::string target = plugin()->pickerForTesting()->saveFileName();
    (void)camera()->simulateShoot();
    auto answers = waitAnswers(cb);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 2);
    EXPECT_EQ(answers[0].message.value("code", 0), -5);
    EXPECT_NE(errorMessage(answers[0]).find("no space"), std::string::npos) << errorMessage(answers[0]);
    EXPECT_FALSE(fs::exists(target)) << target;
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
    EXPECT_EQ(camera(), nullptr);
  }
  // Looks through the whole sandbox for regular files whose names start with "capture-", so a
  // recording left in any subfolder is found as well.
  for (const auto& e : fs::recursive_directory_iterator(t_.sandbox())) {
    EXPECT_FALSE(e.is_regular_file() && e.path().filename().string().rfind("capture-", 0) == 0) << e.path();
  }
}

TEST_F(CameraTest, VideosAreCompressedOrCopiedAndTheRecordingRemoved) {
  AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Granted);
  std::string clip = vor::media::testing::fixture("h264_aac.mp4");
  std::string recording = t_.sandbox() + "/recording.MOV";
  std::string thumbnail = t_.sandbox() + "/recording.largeThumbnail";
  bool broken = false;
  // Replaces the simulated shutter so that the recording's path and contents are known to the
  // test. The lambda refers to locals of this body and reads the broken flag at the time of the
  // shot; the fixture's teardown resets the picker class.
  UIImagePickerController::setShutter([&](const UIImagePickerController&) -> vor::Result<UIImagePickerMediaInfo> {
    if (broken) {
      // The file exists but cannot be decoded, so the export fails while there is still a
      // recording whose removal can be checked.
      std::ofstream(recording) << "not a video";
    } else {
      // The shutter hands over a copy, since the plugin deletes the recording afterwards and the
      // fixture clip must survive for the other rows.
      fs::copy_file(clip, recording, fs::copy_options::overwrite_existing);
    }
    // A side file with the recording's stem and another extension; it has to disappear along with
    // the recording, whether the export works or not.
    std::ofstream(thumbnail) << "thumb";
    return UIImagePickerMediaInfo{kUTTypeMovie, nullptr, "file://" + recording};
  });
  struct Row {
    const char* name;
    Json options;
    bool broken;
    int status;
  };
  const Row rows[] = {
      {"copied", {{"videoCompress", false}}, false, 1},
      {"compressed", Json::object(), false, 1},
      {"compression fails", Json::object(), true, 2},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    broken = r.broken;
    std::string cb = "v" + std::to_string(n++);
    capture(cb, r.options, "startVideoCapture");
    ASSERT_NE(camera(), nullptr);
    EXPECT_TRUE(camera()->capturesVideo());
    std::string target = plugin()->pickerForTesting()->saveFileName();
    std::string original = readAll(clip);
    // The page's stop button ends the recording.
    ASSERT_TRUE(t_.call("Camera", "stopVideoCapture", Json::array()).ok());
    auto answers = waitAnswers(cb);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, r.status);
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_FALSE(fs::exists(thumbnail));
    EXPECT_FALSE(ProgressHUD::isVisible());
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
    // A failed export uses code 2, the same as a cancel, so only the text tells the two apart. The
    // name reserved for the output must be gone too.
    if (r.status == 2) {
      EXPECT_EQ(answers[0].message.value("code", 0), 2);
      EXPECT_EQ(errorMessage(answers[0]), "Video export failed");
      EXPECT_FALSE(fs::exists(target));
      continue;
    }
    std::string page = answers[0].message.get<std::string>();
    EXPECT_EQ(fs::path(page).filename().string().rfind("video_", 0), 0u) << page;
    EXPECT_EQ(fs::path(page).extension(), ".mp4");
    EXPECT_EQ(sysPath(page), target);
    // Only the copied row carries this option, set to false, so its presence marks the case where
    // the output must match the clip byte for byte. Without it the video is encoded again: the
    // bytes differ and the codec is H.264.
    if (r.options.contains("videoCompress")) {
      EXPECT_EQ(readAll(target), original);
    } else {
      EXPECT_NE(readAll(target), original);
      EXPECT_EQ(probe(target).substr(0, 4), "h264") << probe(target);
    }
  }
}

TEST_F(CameraTest, SimulatedRecordingIsARealClip) {
  AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Granted);
  device({{"clip", {{"width", 160}, {"height", 120}, {"seconds", 0.5}}}});
  // Compression is switched off so that the file measured below is the recording itself, with the
  // frame size set in the profile.
  capture("rec", {{"videoCompress", false}}, "startVideoCapture");
  LMRPageAnswer a = shoot("rec");
  ASSERT_EQ(a.status, 1);
  std::string out = probe(sysPath(a.message.get<std::string>()));
  EXPECT_NE(out.find("160x120"), std::string::npos) << out;
}

TEST_F(CameraTest, PermissionClassMethodAnswersTheNavigatorsQuery) {
  rt::ClassInfo* cls = rt::getClass("KXCamera");
  ASSERT_NE(cls, nullptr);
  // Restricted is reported as denied, and a value outside the known ones, such as 42, as not
  // determined. A capture treats an unknown status differently: it shows nothing and gives no
  // answer.
  const std::pair<int64_t, const char*> rows[] = {
      {AVAuthorizationStatusAuthorized, "authorized"}, {AVAuthorizationStatusDenied, "denied"},
      {AVAuthorizationStatusRestricted, "denied"},     {AVAuthorizationStatusNotDetermined, "notDetermined"},
      {42, "notDetermined"}};
  for (auto [status, key] : rows) {
    AVCaptureDevice::setAuthorizationStatus(status);
    // Sent by selector name to the class object, so the test also covers the method's registration
    // in the runtime and not just its C++ body.
    rt::Ref<rt::Object> r = rt::send<rt::Ref<rt::Object>>(cls, rt::sel("authorizationStatusForVideoType"));
    auto* text = rt::cast<NSString>(r.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->utf8(), key) << status;
  }
  // Reading never asks the user.
  EXPECT_FALSE(AVCaptureDevice::promptOpen());
}

TEST_F(CameraTest, ClosingTheFrameClosesTheCameraWithoutAnAnswer) {
  capture("closing");
  ASSERT_NE(camera(), nullptr);
  // Called directly in place of closing the frame. The operation must end and the picker leave the
  // screen, yet the callback stays silent, unlike after a cancel by the user.
  plugin()->onAppFrameWillClose(t_.app()->mainFrame().get());
  settle();
  EXPECT_TRUE(t_.sink().answersFor("closing").empty());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
}

// The crop editor shown over the camera, as the simulated user finds it.
QXPhotoSizeEditController* editor() {
  // A static of its own, so looking up the editor does not overwrite the reference that camera()
  // keeps.
  static rt::Ref<rt::Object> keep;
  return dynamic_cast<QXPhotoSizeEditController*>(vor::SimulatedUser::topDialog(keep));
}

TEST_F(CameraTest, CroppedPhotosComeOutAtTheCropSize) {
  struct Row {
    const char* name;
    Json crop;
    int turns;
    int width, height;  // of the written photo
    bool album;
    // The library's permission; undecided, the simulated user allows when asked.
    const char* library = "authorized";
  };
  // The photo is 1200 × 1600 and the crop 3:2, so the full width gives a height of 1200 × 200 /
  // 300 = 800. One turn makes it 1600 wide: 1600 × 2 / 3 is about 1067. Three turns also leave
  // 1600 × 1200, whose largest square is 1200. Without resize these sizes are kept; otherwise the
  // output is 300 × 200.
  const Row rows[] = {
      {"resized, default quality", {{"width", 300}, {"height", 200}}, 0, 300, 200, false},
      {"resized into the album", {{"width", 300}, {"height", 200}, {"saveToAlbum", true}}, 0, 300, 200, true},
      {"into an album whose permission is undecided: asked first",
       {{"width", 300}, {"height", 200}, {"saveToAlbum", true}}, 0, 300, 200, true, "notDetermined"},
      {"the grid's own pixels", {{"width", 300}, {"height", 200}, {"resize", false}}, 0, 1200, 800, false},
      {"turned once", {{"width", 300}, {"height", 200}, {"resize", false}}, 1, 1600, 1067, false},
      {"turned, square", {{"width", 50}, {"height", 50}, {"resize", false}}, 3, 1200, 1200, false},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PHPhotoLibrary::reset();
    ASSERT_TRUE(PHPhotoLibrary::applyProfile({{"authorization", {{"readWrite", r.library}, {"addOnly", r.library}}},
                                              {"assets", Json::array()}})
                    .ok());
    // Counted after the row's profile is applied, so the later comparison sees only what this
    // capture added to the library.
    size_t assets = PHPhotoLibrary::deviceContents()["assets"].size();
    std::string cb = "crop" + std::to_string(n++);
    capture(cb, {{"crop", r.crop}});
    // For a crop the plugin presents a black host controller and shows the camera inside it, so
    // the root presents the host and not the picker.
    rt::Ref<KXEmptyBlackViewController> host = plugin()->hostForTesting();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(root_->presentedViewController(), host);
    ASSERT_NE(camera(), nullptr);
    ASSERT_TRUE(camera()->simulateShoot().ok());
    settle();
    ASSERT_NE(editor(), nullptr);
    for (int i = 0; i < r.turns; ++i) {
      ASSERT_TRUE(editor()->simulateTap(JWClipToolbar::kRotate).ok());
      settle();
    }
    ASSERT_TRUE(editor()->simulateTap(JWClipToolbar::kConfirm).ok());
    auto answers = waitAnswers(cb);
    // The answer does not wait for the album, so the library's own work must finish before its
    // assets are counted.
    PHPhotoLibrary::waitIdleForTesting();
    settle();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, 1) << answers[0].text;
    std::string page = answers[0].message.get<std::string>();
    EXPECT_EQ(fs::path(page).filename().string().rfind("photo_", 0), 0u) << page;
    std::string bytes = readAll(sysPath(page));
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    auto image = UIImage::imageWithData(bytes);
    ASSERT_NE(image, nullptr);
    // Two pixels of tolerance allow for rounding in the editor's grid, as in the height of
    // 1066.67.
    EXPECT_NEAR(image->pixelWidth(), r.width, 2);
    EXPECT_NEAR(image->pixelHeight(), r.height, 2);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
    EXPECT_EQ(PHPhotoLibrary::deviceContents()["assets"].size(), assets + (r.album ? 1 : 0));
    // The flow is over: nothing on the shared manager holds the camera any more.
    EXPECT_FALSE(QXRVImageManagerAdditions::shared().cropCancelCallback());
  }
  // The fixture's teardown does not reset the photo library, so the test does it here before the
  // next one runs.
  PHPhotoLibrary::reset();
}

TEST_F(CameraTest, CropCancelReopensTheCameraInTheSameHost) {
  // The second round repeats the whole flow on the same plugin, so state left over from the first
  // cancel and confirm would show.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string cb = "cc" + std::to_string(round);
    capture(cb, {{"crop", {{"width", 30}, {"height", 20}}}});
    rt::Ref<KXEmptyBlackViewController> host = plugin()->hostForTesting();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(root_->presentedViewController(), host);
    ASSERT_TRUE(camera()->simulateShoot().ok());
    settle();
    ASSERT_NE(editor(), nullptr);
    // Keeps the first picker alive after the plugin has replaced it, so its stack of controllers
    // can still be examined below.
    rt::Ref<UIImagePickerController> first = plugin()->pickerForTesting();
    ASSERT_TRUE(editor()->simulateTap(JWClipToolbar::kCancel).ok());
    // Runs only what is due now. settle() would also move time on, and the old picker's editor,
    // which is removed with a delay, would be gone before the checks could see both states.
    t_.loop().runUntilIdle();
    // A fresh camera in the host that never left the screen.
    ASSERT_NE(camera(), nullptr);
    EXPECT_NE(plugin()->pickerForTesting(), first);
    EXPECT_EQ(root_->presentedViewController(), host);
    // One subview means that the first camera's view was taken out of the host, and not just
    // covered by the new one.
    EXPECT_EQ(host->view()->subviews().size(), 1u);
    EXPECT_EQ(first->viewControllers().size(), 2u);  // the editor over the camera's screen
    // After a second the editor has left the first picker's stack, which drops from two
    // controllers to one. Neither step may answer the page or end the operation, since the user is
    // still choosing a photo.
    t_.loop().advance(vor::seconds(1));
    t_.loop().runUntilIdle();
    EXPECT_EQ(first->viewControllers().size(), 1u);
    EXPECT_TRUE(t_.sink().answersFor(cb).empty());
    EXPECT_TRUE(plugin()->hasPendingOperationForTesting());

    // The photo then taken is cropped and answered.
    ASSERT_TRUE(camera()->simulateShoot().ok());
    settle();
    ASSERT_NE(editor(), nullptr);
    ASSERT_TRUE(editor()->simulateTap(JWClipToolbar::kConfirm).ok());
    auto answers = waitAnswers(cb);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 1);
    auto image = UIImage::imageWithData(readAll(sysPath(answers[0].message.get<std::string>())));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelWidth(), 30);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
  }
}

TEST_F(CameraTest, CropFailuresAnswerAndCloseTheCamera) {
  // No edit to hand over.
  capture("nothing", {{"crop", {{"width", 30}, {"height", 20}}}});
  ASSERT_TRUE(camera()->simulateShoot().ok());
  settle();
  ASSERT_NE(editor(), nullptr);
  // Empties the editor's result before the confirm, so the plugin is told to go on with no image
  // to write.
  editor()->editingView()->discardEditDataForTesting();
  ASSERT_TRUE(editor()->simulateTap(JWClipToolbar::kConfirm).ok());
  auto answers = waitAnswers("nothing");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 2);
  EXPECT_EQ(answers[0].message.value("code", 0), -5);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());

  // A target that cannot be written: an error, never a success, and the camera free.
  capture("unwritable", {{"crop", {{"width", 30}, {"height", 20}}}});
  // The same folder trick as for a plain photo, but here the write happens after the editor's
  // confirm, with the host still on screen.
  std::string target = plugin()->pickerForTesting()->saveFileName();
  fs::remove(target);
  fs::create_directories(target + "/inside");
  ASSERT_TRUE(camera()->simulateShoot().ok());
  settle();
  ASSERT_NE(editor(), nullptr);
  ASSERT_TRUE(editor()->simulateTap(JWClipToolbar::kConfirm).ok());
  answers = waitAnswers("unwritable");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 2);
  EXPECT_EQ(answers[0].message.value("code", 0), -5);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
  // A plain capture after both failures proves that neither left the plugin busy or tied to the
  // crop flow.
  capture("after");
  EXPECT_EQ(shoot("after").status, 1);
}

TEST_F(CameraTest, AVideoWithACropSizeIsAPlainVideo) {
  AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Granted);
  device({{"clip", {{"width", 160}, {"height", 120}, {"seconds", 0.5}}}});
  // The crop option is given but must have no effect on a video: the answer comes straight after
  // the recording, with no editor to confirm.
  capture("vc", {{"crop", {{"width", 30}, {"height", 20}}}, {"videoCompress", false}}, "startVideoCapture");
  EXPECT_NE(root_->presentedViewController(), nullptr);
  LMRPageAnswer a = shoot("vc");
  ASSERT_EQ(a.status, 1);
  EXPECT_EQ(fs::path(a.message.get<std::string>()).extension(), ".mp4");
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
}

// The shell answers orientation for every navigation controller that does not answer
// itself (portrait only unless its root page is on top, no turning under the screen
// lock): the camera's picker takes the orientations from it and never turns.
TEST(KXImagePickerController, RefusesAutorotationAndTakesTheShellsOrientations) {
  // These rules are global and set to allow turning. The plain controller confirms that they are
  // in force, so the picker's refusal has to be its own, while its portrait mask comes from the
  // rule.
  UINavigationController::setOrientationRules(
      {[](const UINavigationController&) { return UIInterfaceOrientationMaskPortrait; },
       [](const UINavigationController&) { return true; }});
  auto picker = rt::make<KXImagePickerController>();
  auto plain = rt::make<UINavigationController>();
  EXPECT_TRUE(plain->shouldAutorotate());
  EXPECT_FALSE(picker->shouldAutorotate());
  EXPECT_FALSE(picker->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
  EXPECT_EQ(picker->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
  // This test has no fixture to clean up after it, so the global rules are cleared here.
  UINavigationController::setOrientationRules({});
}

}  // namespace

// --- the pad's popover ----------------------------------------------------------------

namespace {

// Adds the pad layout to the camera fixture. A test must call onAPad() before its capture, because
// the idiom, the system version and the frame's size decide how the camera is shown and where it
// is anchored.
class CameraPopoverTest : public CameraTest {
 protected:
  // A pad-sized screen with the calling frame filling the window, and a core system
  // version that still offers the popover.
  void onAPad(UIUserInterfaceIdiom idiom = UIUserInterfaceIdiomPad, int systemVersion = 2) {
    UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(idiom);
    // The sizes are passed down in order: screen, window, root view, calling frame. All end up at
    // 768 × 1024, so a point in the frame equals a point on the screen and the anchors can be
    // checked as plain numbers.
    UIScreen::mainScreen()->setBoundsForTesting({{0, 0}, {768, 1024}});
    window_->setFrame(UIScreen::mainScreen()->bounds());
    root_->view()->setFrame(window_->bounds());
    frame_ = t_.app()->mainFrame();
    root_->view()->addSubview(frame_.get());
    frame_->setFrame({{0, 0}, {768, 1024}});
    KWDeviceOSInfo::setSystemVersion(systemVersion);
  }
  // The version is process-wide. It is left at 3, the value at which even a pad shows the camera
  // full screen, so that later tests do not get a popover.
  ~CameraPopoverTest() override { KWDeviceOSInfo::setSystemVersion(3); }

  rt::Ref<LMRCoreAppFrame> frame_;
};

TEST_F(CameraPopoverTest, APadShowsTheCameraInAPopoverThatATapOutsideCancels) {
  const uint64_t any = UIPopoverArrowDirectionAny, up = UIPopoverArrowDirectionUp;
  const CGRect centre{{384, 272}, {1, 1}};  // 240 points above the frame's centre
  struct Row {
    const char* name;
    UIUserInterfaceIdiom idiom;
    int systemVersion;
    UIDeviceOrientation orientation;
    Json popover;  // null: no "popover" option
    bool inPopover;
    CGRect anchor;
    uint64_t arrows;
  };
  const auto pad = UIUserInterfaceIdiomPad;
  const auto portrait = UIDeviceOrientationPortrait;
  // The fallback anchor is x = 768 / 2 = 384 and y = 512 − 240 = 272, or 512 − 160 = 352 in
  // landscape, with the arrow up only. A text width, a negative left, a missing height or an array
  // all lead to it. A value of 1e12 is still a valid rectangle, held to 2147483647, the largest
  // signed 32-bit number.
  const Row rows[] = {
      {"a rectangle", pad, 2, portrait, {{"left", 20}, {"top", 100}, {"width", 10}, {"height", 10}}, true,
       {{20, 100}, {10, 10}}, any},
      {"no popover option", pad, 2, portrait, nullptr, true, centre, up},
      {"landscape, no popover option", pad, 1, UIDeviceOrientationLandscapeLeft, nullptr, true, {{384, 352}, {1, 1}}, up},
      {"width as text", pad, 2, portrait, {{"left", 20}, {"top", 100}, {"width", "10"}, {"height", 10}}, true, centre, up},
      {"negative left", pad, 2, portrait, {{"left", -20}, {"top", 100}, {"width", 10}, {"height", 10}}, true, centre, up},
      {"member missing", pad, 2, portrait, {{"left", 20}, {"top", 100}, {"width", 10}}, true, centre, up},
      {"not a dictionary", pad, 2, portrait, Json::array({20, 100, 10, 10}), true, centre, up},
      {"far beyond the screen", pad, 2, portrait, {{"left", 1e12}, {"top", 1e12}, {"width", 10}, {"height", 10}}, true,
       {{2147483647, 2147483647}, {10, 10}}, any},
      {"a phone ignores it", UIUserInterfaceIdiomPhone, 2, portrait,
       {{"left", 20}, {"top", 100}, {"width", 10}, {"height", 10}}, false, {}, 0},
      {"a newer core shows it full screen", pad, 3, portrait,
       {{"left", 20}, {"top", 100}, {"width", 10}, {"height", 10}}, false, {}, 0},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    onAPad(r.idiom, r.systemVersion);
    UIDevice::currentDevice()->setOrientation(r.orientation);
    std::string cb = "pop" + std::to_string(n++);
    Json options = Json::object();
    // Null in a row means that the page gave no option at all, so the key is left out instead of
    // being sent with a null value.
    if (!r.popover.is_null()) options["popover"] = r.popover;
    capture(cb, options);
    rt::Ref<KXImagePickerController> picker = plugin()->pickerForTesting();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(camera(), picker.get());
    // Held here because the plugin drops its picker when the capture ends, while the bubble's
    // visibility is still checked after that.
    rt::Ref<UIPopoverController> popover = picker->popoverController;
    ASSERT_EQ(popover != nullptr, r.inPopover);
    EXPECT_EQ(picker->popoverSupported, r.inPopover);
    if (r.inPopover) {
      EXPECT_TRUE(popover->isPopoverVisible());
      EXPECT_EQ(popover->sourceView(), frame_);
      EXPECT_EQ(popover->sourceRect(), r.anchor);
      EXPECT_EQ(popover->permittedArrowDirections(), r.arrows);
      // The picker is the bubble, not the screen.
      rt::Ref<UIView> v = picker->view();
      // A null target view converts to window coordinates, the space in which the popover's frame
      // is compared. The width of 320 against a window of 768 shows that the picker did not fill
      // the screen.
      CGRect shown = v->convertRectToView(v->bounds(), nullptr);
      EXPECT_EQ(shown, popover->popoverFrame());
      EXPECT_EQ(shown.size.width, 320);
      EXPECT_TRUE(CGRectContainsRect(window_->bounds(), shown));
      // The root does not list the picker as its presented controller, yet the picker names the
      // root as the one presenting it. Closing code therefore cannot rely on the root alone to
      // find a camera in a popover.
      EXPECT_NE(root_->presentedViewController(), picker);
      EXPECT_EQ(picker->presentingViewController(), root_);

      ASSERT_TRUE(camera()->simulateBackdropTap().ok());
      // Goes through the reference held by the test, since camera() may find nothing once the
      // first tap has closed the popover.
      EXPECT_FALSE(picker->simulateBackdropTap().ok()) << "a second tap finds no popover";
      settle();
      auto answers = t_.sink().answersFor(cb);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].status, 2);
      EXPECT_EQ(answers[0].message.value("code", 0), 2);
      EXPECT_EQ(errorMessage(answers[0]), "cancel");
      EXPECT_FALSE(popover->isPopoverVisible());
      EXPECT_EQ(camera(), nullptr);
    } else {
      EXPECT_EQ(root_->presentedViewController(), picker);
      EXPECT_EQ(picker->view()->frame(), window_->bounds());
      EXPECT_FALSE(camera()->simulateBackdropTap().ok()) << "no popover to tap outside of";
      ASSERT_TRUE(camera()->simulateCancel().ok());
      settle();
      ASSERT_EQ(t_.sink().answersFor(cb).size(), 1u);
    }
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
    EXPECT_EQ(plugin()->pickerForTesting(), nullptr);
    // More time passes after the capture has ended, so an extra answer, for instance one from the
    // dismissal on top of the cancel, would be counted by the next check.
    settle();
    EXPECT_EQ(t_.sink().answersFor(cb).size(), 1u) << "answered once";
  }
}

TEST_F(CameraPopoverTest, APhotoFromAPopoverIsNeverCroppedAndAClosingFrameTakesThePopover) {
  onAPad();
  // Asks for a crop even though the camera will be in a popover; the option has to be ignored,
  // with no host over the screen and no editor after the shot.
  capture("shot", {{"crop", {{"width", 300}, {"height", 200}}}});
  ASSERT_NE(camera(), nullptr);
  rt::Ref<KXImagePickerController> picker = plugin()->pickerForTesting();
  ASSERT_NE(picker->popoverController, nullptr);
  EXPECT_NE(root_->presentedViewController(), plugin()->hostForTesting()) << "no crop host over the screen";
  LMRPageAnswer a = shoot("shot");
  ASSERT_EQ(a.status, 1) << a.text;  // answered without an editor's confirm
  auto image = UIImage::imageWithData(readAll(sysPath(a.message.get<std::string>())));
  ASSERT_NE(image, nullptr);
  // The size is that of an ordinary photo, 1200 × 1600 scaled by 0.8, and not the 300 × 200 asked
  // for in the crop.
  EXPECT_EQ(image->pixelWidth(), 960) << "the plain 1280 shot";
  EXPECT_EQ(image->pixelHeight(), 1280);
  EXPECT_EQ(picker->popoverController, nullptr);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());

  capture("closing");
  picker = plugin()->pickerForTesting();
  ASSERT_NE(picker, nullptr);
  rt::Ref<UIPopoverController> popover = picker->popoverController;
  ASSERT_NE(popover, nullptr);
  // Closing the frame must take down the popover itself, which the root's presented controller
  // would not reveal, so its visibility is checked through the reference taken above.
  plugin()->onAppFrameWillClose(frame_.get());
  settle();
  EXPECT_FALSE(popover->isPopoverVisible());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_TRUE(t_.sink().answersFor("closing").empty());
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
}

}  // namespace
