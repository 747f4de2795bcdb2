// Test support for the player: an owner that records what the view reports, the
// set-up that gives every player a scripted engine, and a fixture for the view alone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "packages/hud/ProgressHUD.h"
#include "platform/foundation/Dispatch.h"
#include "packages/playback/testing/ScriptedPlayer.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/testing/UIFixture.h"
#include "plugins/video/H5VideoPlayView.h"
#include "VorBuildPaths.h"

namespace vor::video::testing {

using vor::playback::testing::ScriptedPlayer;

class RecordingOwner : public rt::Object, public H5VideoPlayViewDelegate {
 public:
  // "play", "pause", "ended", "waiting", "error" (engine) or "error <code> <text>",
  // "time <c>/<T>", "bars shown"/"bars hidden", "layout", "click <detail JSON>",
  // "enter full screen", "exit full screen".
  std::vector<std::string> events;
  std::vector<std::string> take() { return std::exchange(events, {}); }

  void playerViewEnterFullScreen(H5VideoPlayView*, int64_t) override { events.push_back("enter full screen"); }
  void playerViewExitFullScreen(H5VideoPlayView*) override { events.push_back("exit full screen"); }
  void onLayout_(H5VideoPlayView*) override { events.push_back("layout"); }
  void playerViewPlay(H5VideoPlayView*) override { events.push_back("play"); }
  void playerViewPause(H5VideoPlayView*) override { events.push_back("pause"); }
  void playerViewEnded(H5VideoPlayView*) override { events.push_back("ended"); }
  void playerViewPlayerError(H5VideoPlayView*, NSError* error) override {
    events.push_back(error ? "error " + std::to_string(error->code()) + " " + error->localizedDescription()
                           : std::string("error"));
  }
  void playerViewTimeUpdateTotal(H5VideoPlayView*, float current, float total) override {
    events.push_back("time " + std::to_string(static_cast<int>(current)) + "/" +
                     std::to_string(static_cast<int>(total)));
  }
  void playerViewBuffering(H5VideoPlayView*) override { events.push_back("waiting"); }
  void clickFullScreenEvent(const vor::Json& detail) override { events.push_back("click " + detail.dump()); }
  void controlstoggleEvent(const vor::Json& detail) override {
    events.push_back(detail["detail"]["show"].get<bool>() ? "bars shown" : "bars hidden");
  }
};

// What every player test sets up, held for the test's life: the program's drawn images,
// the system volume and the progress overlay as new, and a scripted engine for every
// player built (each kept in `engines`, so a test sees rebuilds). On the way out it waits
// for the engines' work on the global queues and puts everything back.
class ScriptedPlayers {
 public:
  ScriptedPlayers() : previousResources_(UIImage::resourceDirectory()) {
    UIImage::setResourceDirectory(VOR_RESOURCE_DIR);
    H5SystemVolume::shared().resetForTesting();
    ProgressHUD::resetForTesting();
    H5VideoPlayView::setEngineFactoryForTesting([this](const std::string& url, const VLPlayerOptions* options) {
      auto engine = rt::make<ScriptedPlayer>(url, *options);
      engines.push_back(engine);
      return rt::Ref<VLPlayer>(engine);
    });
  }
  ~ScriptedPlayers() {
    // Each engine build reads the source's rotation on a global queue: done before the
    // process may end.
    EXPECT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
    H5VideoPlayView::setEngineFactoryForTesting(nullptr);
    ProgressHUD::resetForTesting();
    H5SystemVolume::shared().resetForTesting();
    UIImage::setResourceDirectory(previousResources_);
  }
  ScriptedPlayers(const ScriptedPlayers&) = delete;
  ScriptedPlayers& operator=(const ScriptedPlayers&) = delete;

  // A view's current engine.
  static ScriptedPlayer* engineOf(const H5VideoPlayView& view) {
    return static_cast<ScriptedPlayer*>(view.videoPlayer().get());
  }

  std::vector<rt::Ref<ScriptedPlayer>> engines;

 private:
  std::string previousResources_;
};

class PlayViewFixture : public UIFixture, protected ScriptedPlayers {
 protected:
  // A 320 × 180 player built from page options, reporting to `owner`.
  rt::Ref<H5VideoPlayView> makeView(const std::string& options = R"({"src": "/v.mp4"})",
                                    CGRect frame = CGRectMake(0, 0, 320, 180)) {
    vor::Json o = vor::Json::parse(options);
    auto view = H5VideoPlayView::playViewWithFrame(frame, H5VideoPlaySetting::settingWithOptions(&o));
    view->setDelegate(owner.get());
    view->layoutIfNeeded();
    return view;
  }

  rt::Ref<RecordingOwner> owner = rt::make<RecordingOwner>();
};

}  // namespace vor::video::testing
