// The fixture the camera tests share: a hosted application with the camera in a key
// window, with helpers to call it, probe what it wrote and settle its work.
#pragma once

#include "plugins/camera/KXCamera.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/app/LMRCore.h"
#include "core/engine/KWDeviceOSInfo.h"
#include "core/engine/KWPathUtil.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/testing/LMRTestApplication.h"
#include "core/web/LMRCoreAppFrame.h"
#include "packages/hud/ProgressHUD.h"
#include "packages/photopicker/QXPhotoSizeEditController.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "platform/device/SimulatedDevice.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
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
#include "plugins/camera/KXEmptyBlackViewController.h"
#include "runtime/Send.h"

namespace vor::camera::testing {

namespace fs = std::filesystem;

using vor::Json;

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What ffprobe says of a file's first video stream: "codec width height".
inline std::string probe(const std::string& path) {
  // The separator is "x", so a 1920 by 1080 H.264 video gives "h264x1920x1080". Errors are
  // discarded, so a file ffprobe cannot read gives an empty string.
  std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0:s=x '" +
                    path + "' 2>/dev/null";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class CameraTest : public ::testing::Test {
 protected:
  CameraTest() {
    window_->setRootViewController(root_.get());
    window_->makeKeyAndVisible();
    t_.core()->setPersentViewController(root_.get());
    t_.app()->mainFrame();
    device(Json::object());
  }
  // The body runs while the members are still alive, so the cancel and settle() can use the
  // application and its loop. Work is settled before the shared singletons are reset, so that
  // nothing still queued runs against reset state.
  ~CameraTest() override {
    // A camera left up ends with its cancel, as the user would leave it.
    if (camera()) (void)camera()->simulateCancel();
    settle();
    vor::SimulatedDevice::stop();
    AVCaptureDevice::resetForTesting();
    AVAudioSession::sharedInstance().resetForTesting();
    UIImagePickerController::resetForTesting();
    QXRVImageManagerAdditions::shared().setOption(nullptr);
    ProgressHUD::resetForTesting();
    vor::resetUIForTesting();
  }

  // A failed ASSERT returns from this helper only; the calling test goes on.
  void device(Json camera) {
    auto r = vor::SimulatedDevice::applyProfile({{"camera", camera}});
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // Work can hop between background queues and the main loop, so one pass may leave new work
  // behind. Each of the three rounds drains both and moves the loop's clock on by one second,
  // three in all, so timers due within that time fire too.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      LMRCore::waitForBackgroundIdle(vor::kTestHangBound);
      vor::waitGlobalQueuesIdle(vor::kTestHangBound);
      t_.loop().runUntilIdle();
      t_.loop().advance(vor::seconds(1));
      t_.loop().runUntilIdle();
    }
  }
  void capture(const std::string& cb, Json options = Json::object(), const char* action = "captureImage") {
    ASSERT_TRUE(t_.call("Camera", action, Json::array({cb, options})).ok());
    settle();
  }
  // Waits for at least n answers, then settles and returns all that came, so a surplus answer
  // shows up in the size the caller checks.
  std::vector<LMRPageAnswer> waitAnswers(const std::string& cb, size_t n = 1) {
    t_.loop().runUntil([&] { return t_.sink().countFor(cb) >= n; }, vor::kTestHangBound);
    settle();
    return t_.sink().answersFor(cb);
  }
  // Null when the top dialog is not an image picker. The pointer is not owned by the caller, so
  // the helpers here look it up afresh at each use.
  static UIImagePickerController* camera() {
    static rt::Ref<rt::Object> keep;
    return dynamic_cast<UIImagePickerController*>(vor::SimulatedUser::topDialog(keep));
  }
  rt::Ref<KXCamera> plugin() { return rt::cast<KXCamera>(t_.app()->feature()->getPluginObjFromName("Camera")); }
  std::string sysPath(const std::string& page) {
    return KWPathUtil::h5Path2SysPath(page, "", t_.app().get()).value_or("");
  }
  // Shoots with the camera shown and returns the answer.
  LMRPageAnswer shoot(const std::string& cb) {
    // ASSERT macros need a void function, so this one expects and then returns an empty answer by
    // hand.
    EXPECT_NE(camera(), nullptr);
    if (!camera()) return {};
    auto r = camera()->simulateShoot();
    EXPECT_TRUE(r.ok()) << r.error().message;
    auto a = waitAnswers(cb);
    EXPECT_EQ(a.size(), 1u);
    return a.empty() ? LMRPageAnswer{} : a.back();
  }
  static std::string errorMessage(const LMRPageAnswer& a) { return a.message.value("message", ""); }

  // Members are built in the order they are declared, so this reset runs before the application,
  // root controller and window below exist. Moving it down would reset the UI after they were
  // made.
  struct UIReset {
    UIReset() { vor::resetUIForTesting(); }
  } reset_;
  LMRTestApplication t_{{{"features", {{"Camera", "KXCamera"}}}}};
  rt::Ref<UIViewController> root_ = rt::make<UIViewController>();
  rt::Ref<UIWindow> window_ = rt::make<UIWindow>();
};

}  // namespace vor::camera::testing
