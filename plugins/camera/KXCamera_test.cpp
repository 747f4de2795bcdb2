/*
 * Exercises the camera plugin outside cropping and popovers: permissions, device abilities, the
 * single pending operation, photo and video output, failures and closing. Most tests shape the
 * simulated device first, call the plugin under a fresh callback id, act on the camera through its
 * simulate methods or the page's stop call, and then read the answers filed under that id. Device,
 * permission and hardware state is static, so it must be in place before the capture starts. A
 * finished flow leaves no pending operation, and that is what lets the following row or capture
 * begin.
 */
#include "plugins/camera/testing/CameraFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace vor::camera::testing;

// The camera permission is decided first and the microphone only matters for videos: a photo with
// the microphone denied still shows the camera, and a video with both denied reports the camera.
// An undecided status goes through the prompt, and the reply picks the same two ways.
TEST_F(CameraTest, PermissionsDecideBetweenCameraAndRefusal) {
  struct Row {
    const char* name;
    const char* action;
    int64_t camera;        // raw capture authorization status
    const char* prompt;
    // False simulates a system without the status query. The camera is then shown even though the
    // status is 2, because that status cannot be read.
    bool statusQuery;
    AVAudioSessionRecordPermission mic;
    const char* micPrompt;
    const char* answer;    // "" the camera is shown; "none" nothing at all
  };
  using M = AVAudioSessionRecordPermission;
  // The status 7 is outside the known values: neither the camera nor an answer appears, yet the
  // operation must not stay pending, or the next row would be turned away.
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
    // Clears the audio session, so that a category set by an earlier row cannot satisfy the
    // category check below.
    AVAudioSession::sharedInstance().resetForTesting();
    AVAudioSession::sharedInstance().setRecordPermission(r.mic);
    // Copied into a string that the responder captures by value, so the responder does not depend
    // on the loop's variables.
    std::string answer = r.micPrompt;
    AVAudioSession::sharedInstance().setPromptResponder([answer]() -> std::optional<bool> { return answer == "allow"; });
    std::string cb = "perm" + std::to_string(n++);
    capture(cb, Json::object(), r.action);
    auto answers = t_.sink().answersFor(cb);
    if (std::string(r.answer).empty()) {
      EXPECT_TRUE(answers.empty());
      ASSERT_NE(camera(), nullptr);
      EXPECT_EQ(camera()->capturesVideo(), std::string(r.action) == "startVideoCapture");
      // The category is checked only where the microphone had to be asked for; a permission
      // already granted or denied takes another path.
      if (camera()->capturesVideo() && r.mic == M::Undetermined) {
        EXPECT_EQ(AVAudioSession::sharedInstance().category(), AVAudioSessionCategoryPlayAndRecord);
      }
      // A shown camera has to be cancelled here, since it would keep the plugin busy for the next
      // row.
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
      // Refusals carry the same status and code as a user's cancel, so only the message tells them
      // apart.
      EXPECT_EQ(answers[0].message.value("code", 0), 2);
      EXPECT_EQ(errorMessage(answers[0]), r.answer);
      EXPECT_EQ(camera(), nullptr);
    }
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
  }
}

// With the prompt set to "none" the capture stops halfway: the question is open and no camera
// exists. Changing the setting to "allow" answers that open question, and the same capture goes on
// without a second call from the page.
TEST_F(CameraTest, PromptLeftOpenContinuesWhenTheUserAnswers) {
  device({{"prompt", "none"}});
  capture("open");
  EXPECT_TRUE(vor::SimulatedDevice::cameraPromptOpen());
  EXPECT_EQ(camera(), nullptr);
  ASSERT_TRUE(vor::SimulatedDevice::changeCamera({{"prompt", "allow"}}).ok());
  settle();
  ASSERT_NE(camera(), nullptr);
  // The reply is also stored, so a later query sees a decided status.
  EXPECT_EQ(KXCamera::authorizationStatusForVideoType()->utf8(), "authorized");
}

// Checks what the hardware can do before the camera is shown. With camera queries the chosen
// camera is examined by itself; without them only the device as a whole is, so asking for a
// missing front camera is refused in the first case and let through in the second. "device
// invalid" means that there is no such camera, "no support" that it cannot take this kind of
// media.
TEST_F(CameraTest, DeviceAbilitiesAndBusyAnswers) {
  struct Row {
    const char* name;
    Json camera;
    bool cameraQueries;
    const char* action;
    Json options;
    const char* answer;  // "" the camera is shown
  };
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
    // Read after device() has applied the row's cameras, changed in one member and written back
    // whole, so the cameras just set are kept.
    auto hw = UIImagePickerController::hardware();
    hw.cameraQueries = r.cameraQueries;
    UIImagePickerController::setHardware(hw);
    // Granted, so that the video rows fail on ability and not on permission.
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
  // Asks for PNG so that options leaking from the refused call into the running one would show in
  // the first capture's file.
  capture("second", {{"format", "png"}});
  ASSERT_EQ(t_.sink().answersFor("second").size(), 1u);
  EXPECT_EQ(errorMessage(t_.sink().answersFor("second")[0]), "device busy");
  LMRPageAnswer a = shoot("first");
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(fs::path(a.message.get<std::string>()).extension(), ".jpg");
  // Written with the first call's options, not the refused one's ("png").
  EXPECT_EQ(readAll(sysPath(a.message.get<std::string>())).substr(0, 2), "\xFF\xD8");
}

// A cancel is answered once with status 2 and code 2. The capture that follows shows that the
// plugin accepts work again, which the flag alone would not prove.
TEST_F(CameraTest, CancelAnswersOnceAndLeavesTheCameraIdle) {
  capture("c1");
  ASSERT_NE(camera(), nullptr);
  ASSERT_TRUE(camera()->simulateCancel().ok());
  // The camera may already be gone or may refuse the second cancel, and both are fine. The null
  // test must come first.
  EXPECT_FALSE(camera() && camera()->simulateCancel().ok());
  settle();
  auto answers = t_.sink().answersFor("c1");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 2);
  EXPECT_EQ(answers[0].message.value("code", 0), 2);
  EXPECT_EQ(errorMessage(answers[0]), "cancel");
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
  EXPECT_EQ(root_->presentedViewController(), nullptr);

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
  // Named resolutions bound the long side: 1280 gives 1200 × 1280 / 1600 = 960, and 960 gives 720.
  // "high" leaves the size alone. Compression bounds the short side to 1080 instead, so the height
  // becomes 1600 × 1080 / 1200 = 1440.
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
    // The default folder is "_doc"; a "filename" ending in a slash names a folder and the file
    // name is still generated.
    EXPECT_EQ(fs::path(page).parent_path().string(), r.folder);
    EXPECT_EQ(fs::path(page).filename().string().rfind("photo_", 0), 0u) << page;
    EXPECT_EQ(fs::path(page).extension(), r.extension);
    std::string bytes = readAll(sysPath(page));
    if (std::string(r.extension) == ".png") {
      // The first byte of a PNG is not a letter, so the comparison starts at the second.
      EXPECT_EQ(bytes.substr(1, 3), "PNG");
    } else {
      EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    }
    auto image = UIImage::imageWithData(bytes);
    ASSERT_NE(image, nullptr);
    // The pixels themselves must have been turned. An image still relying on its EXIF tag would
    // report another orientation.
    EXPECT_EQ(image->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(image->pixelWidth(), r.width);
    EXPECT_EQ(image->pixelHeight(), r.height);
    const vor::RGBABitmap& px = image->bitmap();
    // Pixels are four bytes each, row after row without padding, so (x, y) starts at (y × width +
    // x) × 4.
    auto at = [&](int x, int y) { return px.pixels.data() + (static_cast<size_t>(y) * px.width + x) * 4; };
    // Sampled slightly inside the corners, with loose limits, because JPEG shifts colours and
    // blurs edges.
    const uint8_t* topRight = at(px.width - 3, 2);
    const uint8_t* topLeft = at(2, 2);
    EXPECT_GT(topRight[0], 200);
    EXPECT_LT(topRight[1], 60);
    // Red at the top left would mean that the stored pixels were written without being turned.
    EXPECT_FALSE(topLeft[0] > 200 && topLeft[1] < 60);
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
  }
}

// Compares two files of the same shot by their mean difference per byte. Both must have the same
// dimensions, or the comparison would measure scaling and not the loss from compression.
TEST_F(CameraTest, CompressedPhotosLoseDetailThatOriginalsKeep) {
  // The same shot twice, written as taken and compressed (the 1080 rule keeps 960 × 1280;
  // quality 0.5 before the writer's own encoding).
  std::vector<rt::Ref<UIImage>> images;
  // Each size type is given alone; naming both would keep the original mode.
  for (Json sizeType : {Json::array({"original"}), Json::array({"compressed"})}) {
    std::string cb = "q" + sizeType[0].get<std::string>();
    capture(cb, {{"sizeType", sizeType}});
    LMRPageAnswer a = shoot(cb);
    ASSERT_EQ(a.status, 1);
    images.push_back(UIImage::imageWithData(readAll(sysPath(a.message.get<std::string>()))));
    ASSERT_NE(images.back(), nullptr);
    EXPECT_EQ(images.back()->pixelWidth(), 960);
    EXPECT_EQ(images.back()->pixelHeight(), 1280);
  }
  const auto& a = images[0]->bitmap().pixels;
  const auto& b = images[1]->bitmap().pixels;
  // Must hold before the loop, which uses one index for both buffers.
  ASSERT_EQ(a.size(), b.size());
  double diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff += std::abs(int(a[i]) - int(b[i]));
  diff /= static_cast<double>(a.size());
  // Two equal files would give 0, so a compression step that was skipped fails here.
  EXPECT_GT(diff, 0.2) << diff;
}

// A web view whose page was lost while the camera was up is loaded again before the
// answer, so the answer has a page to reach.
TEST_F(CameraTest, ALostPageIsLoadedAgainBeforeTheAnswer) {
  // The engine belongs to the app's main frame, and the same pointer is used to lose the page and
  // to check that it came back.
  LMRWebEngine* engine = t_.app()->mainFrame()->webEngine();
  ASSERT_NE(engine, nullptr);
  // A page has to be loaded first, since there would otherwise be no address to load again.
  t_.app()->mainFrame()->loadPage("file://" + t_.appDir() + "/www/index.html");
  settle();
  ASSERT_FALSE(engine->pageurl().empty());
  capture("lost");
  ASSERT_NE(camera(), nullptr);
  // Ends the page while the camera is up, so the loss happens between the call and its answer.
  engine->pageEnded("the page crashed");
  ASSERT_TRUE(engine->isPageLost());
  LMRPageAnswer a = shoot("lost");
  EXPECT_EQ(a.status, 1);
  EXPECT_FALSE(engine->isPageLost());
}

// The failure comes at the last step, after a good shot. It must be reported with -5, which a page
// can tell from the 2 of a cancel, and the plugin must be free again.
TEST_F(CameraTest, PhotoThatCannotBeWrittenIsNotAnsweredAsSuccess) {
  capture("w");
  ASSERT_NE(camera(), nullptr);
  // The reserved target becomes a folder: the write cannot replace it.
  std::string target = plugin()->pickerForTesting()->saveFileName();
  // A directory cannot be created over the reserved file, so that goes first; the inner folder
  // keeps the new directory from being empty.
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
  // The microphone and the clip are prepared before the budget starts, so the limit applies to the
  // captures.
  AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Granted);
  device({{"clip", {{"width", 160}, {"height", 120}, {"seconds", 0.5}}}});
  // Allows 1 << 10 = 1024 bytes, too little for a photo or a clip, and holds until the end of the
  // test, the file scan included.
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
    // Read before the shot, because the picker that knows the reserved name is gone once the
    // capture has been answered.
    std::string target = plugin()->pickerForTesting()->saveFileName();
    (void)camera()->simulateShoot();
    // The shutter's own result is ignored above: it may fail by itself on the full disk, and what
    // counts is that the page still hears about it.
    auto answers = waitAnswers(cb);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 2);
    EXPECT_EQ(answers[0].message.value("code", 0), -5);
    EXPECT_NE(errorMessage(answers[0]).find("no space"), std::string::npos) << errorMessage(answers[0]);
    EXPECT_FALSE(fs::exists(target)) << target;
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
    EXPECT_EQ(camera(), nullptr);
  }
  // Searches the whole sandbox, since a leftover recording could lie outside the output folder.
  for (const auto& e : fs::recursive_directory_iterator(t_.sandbox())) {
    EXPECT_FALSE(e.is_regular_file() && e.path().filename().string().rfind("capture-", 0) == 0) << e.path();
  }
}

// Replaces the shutter with one that hands over a known file, so the output can be compared with
// its source. However the capture ends, the recording and its thumbnail must be gone and the
// progress display hidden.
TEST_F(CameraTest, VideosAreCompressedOrCopiedAndTheRecordingRemoved) {
  AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Granted);
  std::string clip = vor::media::testing::fixture("h264_aac.mp4");
  std::string recording = t_.sandbox() + "/recording.MOV";
  std::string thumbnail = t_.sandbox() + "/recording.largeThumbnail";
  // Captured by reference in the shutter, so setting it at the start of a row decides what the
  // next recording contains.
  bool broken = false;
  UIImagePickerController::setShutter([&](const UIImagePickerController&) -> vor::Result<UIImagePickerMediaInfo> {
    if (broken) {
      std::ofstream(recording) << "not a video";
    } else {
      // Overwriting is allowed so that a recording left by an earlier row cannot make the copy
      // fail.
      fs::copy_file(clip, recording, fs::copy_options::overwrite_existing);
    }
    // Lies beside the recording under the same stem, and has to disappear together with it.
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
    // Taken while the picker exists. The answer must point to this path, and a failed export must
    // leave nothing there.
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
    if (r.status == 2) {
      // A failed export uses code 2, unlike the -5 of a failed write, so the message is what
      // separates it from a cancel.
      EXPECT_EQ(answers[0].message.value("code", 0), 2);
      EXPECT_EQ(errorMessage(answers[0]), "Video export failed");
      EXPECT_FALSE(fs::exists(target));
      continue;
    }
    std::string page = answers[0].message.get<std::string>();
    EXPECT_EQ(fs::path(page).filename().string().rfind("video_", 0), 0u) << page;
    EXPECT_EQ(fs::path(page).extension(), ".mp4");
    EXPECT_EQ(sysPath(page), target);
    // Only the copied row names the option, and it sets it to false, so the key's presence is
    // enough to choose the check.
    if (r.options.contains("videoCompress")) {
      // Without compression the output is the recording byte for byte.
      EXPECT_EQ(readAll(target), original);
    } else {
      // Different bytes rule out a plain copy, and the probe shows that the result is still H.264.
      EXPECT_NE(readAll(target), original);
      EXPECT_EQ(probe(target).substr(0, 4), "h264") << probe(target);
    }
  }
}

// Uses the simulator's own shutter. Compression is off, so the size found by the probe is the 160
// × 120 set for the device and not one chosen by an export.
TEST_F(CameraTest, SimulatedRecordingIsARealClip) {
  AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Granted);
  device({{"clip", {{"width", 160}, {"height", 120}, {"seconds", 0.5}}}});
  capture("rec", {{"videoCompress", false}}, "startVideoCapture");
  LMRPageAnswer a = shoot("rec");
  ASSERT_EQ(a.status, 1);
  std::string out = probe(sysPath(a.message.get<std::string>()));
  EXPECT_NE(out.find("160x120"), std::string::npos) << out;
}

// Looks the class up by name and sends the selector as a dynamic caller would, so renaming either
// one breaks this test even where the C++ code still compiles.
TEST_F(CameraTest, PermissionClassMethodAnswersTheNavigatorsQuery) {
  rt::ClassInfo* cls = rt::getClass("KXCamera");
  ASSERT_NE(cls, nullptr);
  // Restricted reads as denied, and a value outside the known ones, here 42, as not determined.
  const std::pair<int64_t, const char*> rows[] = {
      {AVAuthorizationStatusAuthorized, "authorized"}, {AVAuthorizationStatusDenied, "denied"},
      {AVAuthorizationStatusRestricted, "denied"},     {AVAuthorizationStatusNotDetermined, "notDetermined"},
      {42, "notDetermined"}};
  for (auto [status, key] : rows) {
    AVCaptureDevice::setAuthorizationStatus(status);
    rt::Ref<rt::Object> r = rt::send<rt::Ref<rt::Object>>(cls, rt::sel("authorizationStatusForVideoType"));
    // The result arrives as a plain object, so the cast also checks that it is a string.
    auto* text = rt::cast<NSString>(r.get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->utf8(), key) << status;
  }
  // Reading never asks the user.
  EXPECT_FALSE(AVCaptureDevice::promptOpen());
}

// Unlike a cancel, the closing of the calling frame ends the capture in silence: the camera goes,
// the operation is dropped and no answer is filed.
TEST_F(CameraTest, ClosingTheFrameClosesTheCameraWithoutAnAnswer) {
  capture("closing");
  ASSERT_NE(camera(), nullptr);
  plugin()->onAppFrameWillClose(t_.app()->mainFrame().get());
  settle();
  EXPECT_TRUE(t_.sink().answersFor("closing").empty());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
}

// The shell answers orientation for every navigation controller that does not answer
// itself (portrait only unless its root page is on top, no turning under the screen
// lock): the camera's picker takes the orientations from it and never turns.
TEST(KXImagePickerController, RefusesAutorotationAndTakesTheShellsOrientations) {
  // Installs two rules in the shell's place: the first gives the orientations, the second says
  // whether turning is allowed. The second returns true on purpose, so that a refusal can only
  // come from the picker.
  UINavigationController::setOrientationRules(
      {[](const UINavigationController&) { return UIInterfaceOrientationMaskPortrait; },
       [](const UINavigationController&) { return true; }});
  auto picker = rt::make<KXImagePickerController>();
  // The control case: an ordinary navigation controller follows the rule and may turn.
  auto plain = rt::make<UINavigationController>();
  EXPECT_TRUE(plain->shouldAutorotate());
  EXPECT_FALSE(picker->shouldAutorotate());
  EXPECT_FALSE(picker->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
  EXPECT_EQ(picker->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
  // The rules are static, so they are cleared for the tests that follow.
  UINavigationController::setOrientationRules({});
}

}  // namespace
