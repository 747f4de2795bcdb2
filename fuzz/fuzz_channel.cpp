// The page channel's line handling (`LMRPageChannel::feedLine`) on a hosted application
// with the default application's features (apps/default/manifest.json), the shell's
// delegate and its system events, as `vorland --stdio` serves them.
//
// Each input is a few lines fed in order on the main thread, the main loop run after
// each; then the work they started (main loop, the core's runners, the global queues,
// timers up to a minute ahead on the virtual clock) is run to its end, so nothing an
// input starts outlives it. "await" gives up at once (a zero limit): no input waits on
// real time. A "terminate" event ends the application the way the program does, and the
// next input starts a fresh one; a fresh one also comes every few thousand inputs, so
// files the plugins write do not pile up.
//
// Properties: no crash, leak or undefined behaviour, and every line the channel writes
// is one JSON object.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "app/AppDelegate.h"
#include "app/VorlandProgram.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "core/channel/LMRPageChannel.h"
#include "core/testing/LMRTestApplication.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzHost.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/UIApplication.h"
#include "VorBuildPaths.h"

namespace {

constexpr size_t kMaxLines = 64;
constexpr int kInputsPerApplication = 4000;

vor::Json defaultManifest() {
  std::ifstream in(VOR_SOURCE_DIR "/apps/default/manifest.json");
  vor::Json m = vor::Json::parse(in);
  return vor::Json{{"features", m.at("features")}, {"settings", m.value("settings", vor::Json::object())}};
}

class Host {
 public:
  Host() {
    ui_ = UIApplication::sharedApplication();
    ui_->resetForTesting();
    static const vor::Json manifest = defaultManifest();
    app_ = std::make_unique<LMRTestApplication>(manifest);
    delegate_ = rt::cast<AppDelegate>(rt::getClass("AppDelegate")->allocInstance());
    ui_->setDelegate(delegate_);
    delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), vor::Json::object());
    app_->loop().runUntilIdle();  // the core's start
    if (rt::Ref<LMRAppContext> a = app_->app()) a->mainFrame();
    LMRPageChannel::setSystemEventHandler([this](const vor::Json& line) -> std::optional<std::string> {
      auto r = VorlandProgram::handleSystemEvent(line);
      if (line.at("system") == "terminate") terminated_ = true;
      return r;
    });
  }
  ~Host() {
    LMRPageChannel::setSystemEventHandler(nullptr);
    drain();
    app_.reset();
    ui_->setDelegate(nullptr);
    ui_->resetForTesting();
  }

  // The host's own temporary folder (application and sandbox).
  std::string folder() const { return std::filesystem::path(app_->appDir()).parent_path().string(); }

  bool usable() const { return !terminated_ && LMRAppContext::active() && inputs_ < kInputsPerApplication; }

  void run(std::string_view input) {
    ++inputs_;
    auto channel = std::make_shared<LMRPageChannel>([](const std::string& line) {
      vor::Json j = vor::Json::parse(line, nullptr, /*allow_exceptions=*/false);
      VORFUZZ_CHECK(j.is_object(), "the channel wrote a line that is not one JSON object: " + line);
    });
    channel->setAwaitLimit(std::chrono::milliseconds(0));
    if (rt::Ref<LMRAppContext> a = app_->app()) a->setPageSink(channel);
    size_t lines = 0;
    while (!input.empty() && lines++ < kMaxLines && !channel->closed()) {
      size_t nl = input.find('\n');
      channel->feedLine(std::string(input.substr(0, nl)));
      input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
      app_->loop().runUntilIdle();
      if (terminated_) terminate(*channel);
    }
    drain();
    if (rt::Ref<LMRAppContext> a = app_->app()) a->setPageSink(nullptr);
  }

 private:
  // What UIApplicationMain does once the loop stopped, and the program after it.
  void terminate(LMRPageChannel& channel) {
    channel.close();
    delegate_->applicationWillTerminate(ui_.get());
    vor::NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification, nullptr);
  }

  void drain() {
    for (int round = 0; round < 3; ++round) {
      app_->loop().runUntilIdle();
      (void)LMRCore::waitForBackgroundIdle(vor::seconds(5));
      (void)vor::waitGlobalQueuesIdle(vor::seconds(5));
    }
    app_->loop().advance(vor::seconds(60));
    app_->loop().runUntilIdle();
  }

  rt::Ref<UIApplication> ui_;
  std::unique_ptr<LMRTestApplication> app_;
  rt::Ref<AppDelegate> delegate_;
  bool terminated_ = false;
  int inputs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = vorfuzz::reusableHost<Host>();
  host.run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
