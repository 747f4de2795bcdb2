/*
 * Drives the camera plugin's crop path from the page's call to the written file. A test starts a
 * capture with a "crop" object under its own callback id, fires the simulated shutter, taps in the
 * editor found over the camera, and then reads the answer filed under that id. The loop has to run
 * between a step and the next lookup, because the editor and the answers arrive through queued
 * work. Besides the answer, the tests check what remains afterwards: nothing presented on root_
 * and no pending operation, so that the next capture can start.
 */
#include "plugins/camera/testing/CameraFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace vor::camera::testing;

// The crop editor shown over the camera, as the simulated user finds it.
QXPhotoSizeEditController* editor() {
  // Static so that whatever reference topDialog leaves here outlives the return; the raw pointer
  // handed back owns nothing. A caller that needs the editor after its flow has ended must take
  // its own Ref.
  static rt::Ref<rt::Object> keep;
  // Null when the top dialog is absent or of another class, which is how the tests tell that the
  // editor is not up.
  return dynamic_cast<QXPhotoSizeEditController*>(vor::SimulatedUser::topDialog(keep));
}

// Runs one whole flow per row: shoot, rotate `turns` times, confirm, then decode the written file.
// With resize on, the file has the crop's own size. With it off, the crop gives only the ratio and
// the pixels come from the 1200 × 1600 shot: at 300:200 the full width of 1200 gives a height of
// 800. One turn makes the long side the width, so 1600 gives 1600 × 200 / 300 = 1067. A square
// crop is bound by the short side, 1200.
TEST_F(CameraTest, CroppedPhotosComeOutAtTheCropSize) {
  struct Row {
    const char* name;
    Json crop;
    int turns;
    int width, height;  // of the written photo
    // True when the flow must add exactly one asset to the library; otherwise the count has to
    // stay as it was.
    bool album;
    // The library's permission; undecided, the simulated user allows when asked.
    const char* library = "authorized";
  };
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
    // Rows share one library, so the permission granted and the asset saved by the row before have
    // to go first.
    PHPhotoLibrary::reset();
    // Both access levels get the row's status, so the outcome does not depend on which of the two
    // is consulted.
    ASSERT_TRUE(PHPhotoLibrary::applyProfile({{"authorization", {{"readWrite", r.library}, {"addOnly", r.library}}},
                                              {"assets", Json::array()}})
                    .ok());
    // Baseline for the count at the end of the row.
    size_t assets = PHPhotoLibrary::deviceContents()["assets"].size();
    std::string cb = "crop" + std::to_string(n++);
    capture(cb, {{"crop", r.crop}});
    rt::Ref<KXEmptyBlackViewController> host = plugin()->hostForTesting();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(root_->presentedViewController(), host);
    ASSERT_NE(camera(), nullptr);
    ASSERT_TRUE(camera()->simulateShoot().ok());
    settle();
    ASSERT_NE(editor(), nullptr);
    // The loop settles after each turn so that the next tap meets an editor that has finished the
    // previous one.
    for (int i = 0; i < r.turns; ++i) {
      ASSERT_TRUE(editor()->simulateTap(JWClipToolbar::kRotate).ok());
      settle();
    }
    ASSERT_TRUE(editor()->simulateTap(JWClipToolbar::kConfirm).ok());
    auto answers = waitAnswers(cb);
    // The page's answer does not by itself show that the album save has ended, so the library is
    // drained before its assets are counted.
    PHPhotoLibrary::waitIdleForTesting();
    settle();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, 1) << answers[0].text;
    std::string page = answers[0].message.get<std::string>();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(fs::path(page).filename().string().rfind("photo_", 0), 0u) << page;
    std::string bytes = readAll(sysPath(page));
    // FF D8 is the marker that opens a JPEG.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    auto image = UIImage::imageWithData(bytes);
    ASSERT_NE(image, nullptr);
    // Two pixels of slack absorb rounding: the turned row's exact height is 1066.67.
    EXPECT_NEAR(image->pixelWidth(), r.width, 2);
    EXPECT_NEAR(image->pixelHeight(), r.height, 2);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
    EXPECT_EQ(PHPhotoLibrary::deviceContents()["assets"].size(), assets + (r.album ? 1 : 0));
    // The flow is over: nothing on the shared manager holds the camera any more.
    EXPECT_FALSE(QXRVImageManagerAdditions::shared().cropCancelCallback());
  }
  // The library's state is shared across tests, so the last row's profile is dropped here.
  PHPhotoLibrary::reset();
}

// Cancelling in the editor is not cancelling the capture: the page gets no answer, the operation
// stays pending and a new picker replaces the old one inside the same host. The second round
// repeats this on the same plugin, so state left behind by the first would show.
TEST_F(CameraTest, CropCancelReopensTheCameraInTheSameHost) {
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
    // Owning the first picker keeps it inspectable after the plugin has moved on, and makes the
    // comparison of the two pickers meaningful.
    rt::Ref<UIImagePickerController> first = plugin()->pickerForTesting();
    ASSERT_TRUE(editor()->simulateTap(JWClipToolbar::kCancel).ok());
    // Only work that is already due runs here. The clock moves with the one second advance below,
    // and the old picker's stack is checked on both sides of it: two controllers before, one
    // after.
    t_.loop().runUntilIdle();
    // A fresh camera in the host that never left the screen.
    ASSERT_NE(camera(), nullptr);
    EXPECT_NE(plugin()->pickerForTesting(), first);
    EXPECT_EQ(root_->presentedViewController(), host);
    // One subview means that the old camera's view has gone and did not stay under the new one.
    EXPECT_EQ(host->view()->subviews().size(), 1u);
    EXPECT_EQ(first->viewControllers().size(), 2u);  // the editor over the camera's screen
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
    // Resize is on by default, so the width is exactly the crop's 30 and needs no tolerance.
    EXPECT_EQ(image->pixelWidth(), 30);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
  }
}

// The user may shoot and confirm before the camera's host is on screen: its presentation
// waits behind a transition of the window (here another controller leaving, animated),
// while the camera counts as shown from when it was asked. The host then comes and goes,
// and nothing of the editor stays on screen.
TEST_F(CameraTest, ACropConfirmedBeforeItsHostCameLeavesNothingOnScreen) {
  // Sets up the busy window: this controller is presented without animation and then dismissed
  // with one, so its transition is still running when the capture is asked for.
  auto leaving = rt::make<UIViewController>();
  root_->presentViewController(leaving.get(), false, nullptr);
  t_.loop().runUntilIdle();
  leaving->dismissViewControllerAnimated(true, nullptr);
  t_.loop().runUntilIdle();
  ASSERT_TRUE(t_.call("Camera", "captureImage", Json::array({"early", {{"crop", {{"width", 30}, {"height", 20}}}}})).ok());
  t_.loop().runUntilIdle();
  rt::Ref<KXEmptyBlackViewController> host = plugin()->hostForTesting();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->presentingViewController(), nullptr);  // still waiting
  ASSERT_NE(camera(), nullptr);
  ASSERT_TRUE(camera()->simulateShoot().ok());
  // Waits for the condition alone. A settle() here would let the window's transitions finish and
  // the host would no longer be waiting.
  ASSERT_TRUE(t_.loop().runUntil([&] { return editor() != nullptr; }, vor::kTestHangBound));
  // Owned, because the editor's view is examined after the flow has let go of it.
  rt::Ref<QXPhotoSizeEditController> shown(editor());
  ASSERT_TRUE(shown->simulateTap(JWClipToolbar::kConfirm).ok());
  ASSERT_TRUE(t_.loop().runUntil([&] { return t_.sink().countFor("early") > 0; }, vor::kTestHangBound));
  EXPECT_EQ(t_.sink().answersFor("early")[0].status, 1);
  // The window's transitions end: the host's presentation, then its dismissal.
  settle();
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(host->presentingViewController(), nullptr);
  EXPECT_EQ(shown->view()->window(), nullptr);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
}

// Covers two failures after a successful shot, one in the editor and one at the write. Both must
// answer status 2 with code -5 and release the camera, which the last plain capture confirms by
// succeeding.
TEST_F(CameraTest, CropFailuresAnswerAndCloseTheCamera) {
  // No edit to hand over.
  capture("nothing", {{"crop", {{"width", 30}, {"height", 20}}}});
  ASSERT_TRUE(camera()->simulateShoot().ok());
  settle();
  ASSERT_NE(editor(), nullptr);
  // The editor stays usable but has no edit data, so confirm is accepted and then finds nothing to
  // deliver.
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
  std::string target = plugin()->pickerForTesting()->saveFileName();
  // The file has to go before a directory can take its name, and the inner folder keeps that
  // directory from being empty, so it cannot simply be replaced.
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
  capture("after");
  EXPECT_EQ(shoot("after").status, 1);
}

// A video capture ignores the crop size: shoot() gets its answer without a confirm in an editor.
TEST_F(CameraTest, AVideoWithACropSizeIsAPlainVideo) {
  // Video also needs the microphone; granting it keeps a prompt or a refusal out of this test.
  AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Granted);
  device({{"clip", {{"width", 160}, {"height", 120}, {"seconds", 0.5}}}});
  capture("vc", {{"crop", {{"width", 30}, {"height", 20}}}, {"videoCompress", false}}, "startVideoCapture");
  EXPECT_NE(root_->presentedViewController(), nullptr);
  LMRPageAnswer a = shoot("vc");
  ASSERT_EQ(a.status, 1);
  EXPECT_EQ(fs::path(a.message.get<std::string>()).extension(), ".mp4");
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
}

}  // namespace
