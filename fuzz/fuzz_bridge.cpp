// The page-to-native bridge ("Invocation") as a hostile page drives it (the calls are
// made by plugins/invocation/testing/BridgeCallMaker.h), on a hosted application with the
// default application's features, so the plugins a page must not reach are there.
//
// Each input is read as a few calls made in order, through the one door pages use, on
// the main thread; what they started is run to its end afterwards.
//
// Properties: no crash or undefined behaviour (leaks: bridge.options); every answer is no value or one
// JSON value; the engine is never torn down by a page.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "core/testing/LMRTestApplication.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzHost.h"
#include "platform/foundation/Dispatch.h"
#include "plugins/invocation/testing/BridgeCallMaker.h"
#include "VorBuildPaths.h"

namespace {

constexpr size_t kMaxCalls = 24;
constexpr int kInputsPerApplication = 4000;

vor::Json defaultManifest() {
  std::ifstream in(VOR_SOURCE_DIR "/apps/default/manifest.json");
  vor::Json m = vor::Json::parse(in);
  return vor::Json{{"features", m.at("features")}, {"settings", m.value("settings", vor::Json::object())}};
}

class InputChoices : public BridgeCallMaker::Choices {
 public:
  explicit InputChoices(FuzzedDataProvider& in) : in_(in) {}
  bool more() override { return in_.remaining_bytes() > 0; }
  uint64_t below(uint64_t n) override { return in_.ConsumeIntegralInRange<uint64_t>(0, n - 1); }
  std::string text(size_t maxLength) override { return in_.ConsumeRandomLengthString(maxLength); }

 private:
  FuzzedDataProvider& in_;
};

class Host {
 public:
  Host() : app_(defaultManifest()) {
    app_.loop().runUntilIdle();
    if (rt::Ref<LMRAppContext> a = app_.app()) a->mainFrame();
  }
  ~Host() { drain(); }

  std::string folder() const { return std::filesystem::path(app_.appDir()).parent_path().string(); }
  bool usable() const { return app_.app() && inputs_ < kInputsPerApplication; }

  void run(FuzzedDataProvider& data) {
    ++inputs_;
    InputChoices in(data);
    for (size_t n = 0; n < kMaxCalls && in.more(); ++n) {
      auto call = maker_.next(in, app_.mainFrameID());
      auto r = app_.call("Invocation", call.action, std::move(call.args), true);
      if (r && r.value()) {
        vor::Json j = vor::Json::parse(*r.value(), nullptr, false);
        VORFUZZ_CHECK(!j.is_discarded() || *r.value() == "undefined", "an answer that is not JSON: " + *r.value());
        maker_.heard(j);
      }
      VORFUZZ_CHECK(LMRCore::Instance() != nullptr, "a page tore the engine down");
    }
    drain();
  }

 private:
  void drain() {
    for (int round = 0; round < 2; ++round) {
      app_.loop().runUntilIdle();
      (void)LMRCore::waitForBackgroundIdle(vor::seconds(5));
      (void)vor::waitGlobalQueuesIdle(vor::seconds(5));
    }
    app_.loop().advance(vor::seconds(60));
    app_.loop().runUntilIdle();
  }

  LMRTestApplication app_;
  BridgeCallMaker maker_;
  int inputs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = vorfuzz::reusableHost<Host>();
  FuzzedDataProvider in(data, size);
  host.run(in);
  return 0;
}
