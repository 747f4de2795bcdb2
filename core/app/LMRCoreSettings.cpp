/*
 * Reads the manifest's "settings" object into a settings object and works out which interface
 * orientations are in force. Each key is optional and keeps its default when absent, but a value
 * of the wrong type fails the whole call, so a caller gets complete settings or an error. Both
 * orientation queries go through one combined mask and so cannot disagree about the same values.
 */
#include "core/app/LMRCoreSettings.h"

#include <map>
#include <string>

RT_DEFINE(LMRCoreSettings, rt::Object)

vor::Result<rt::Ref<LMRCoreSettings>> LMRCoreSettings::fromManifest(const vor::Json& manifest) {
  auto s = rt::make<LMRCoreSettings>();
  auto it = manifest.is_object() ? manifest.find("settings") : manifest.end();
  if (!manifest.is_object() || it == manifest.end()) return s;
  if (!it->is_object()) return vor::Error{1, "\"settings\" is not a JSON object"};
  const vor::Json& j = *it;
  // False means a present value that is no boolean; an absent key counts as success and leaves the
  // default in `out`.
  auto flag = [&](const char* key, std::atomic<bool>& out) -> bool {
    auto f = j.find(key);
    if (f == j.end()) return true;
    if (!f->is_boolean()) return false;
    out = f->get<bool>();
    return true;
  };
  if (!flag("fullScreen", s->fullScreen_) || !flag("syncDebug", s->syncDebug_) ||
      !flag("delayRegisterPush", s->delayRegisterPush_)) {
    return vor::Error{1, "a settings flag is not true or false"};
  }
  if (auto f = j.find("statusBarStyle"); f != j.end()) {
    if (!f->is_number_integer()) return vor::Error{1, "\"statusBarStyle\" is not an integer"};
    s->statusBarStyle_ = f->get<int64_t>();
  }
  if (auto f = j.find("orientations"); f != j.end()) {
    static const std::map<std::string, UIInterfaceOrientationMask> kNames = {
        {"portrait", UIInterfaceOrientationMaskPortrait},
        {"portrait-upside-down", UIInterfaceOrientationMaskPortraitUpsideDown},
        {"landscape-left", UIInterfaceOrientationMaskLandscapeLeft},
        {"landscape-right", UIInterfaceOrientationMaskLandscapeRight},
    };
    if (!f->is_array()) return vor::Error{1, "\"orientations\" is not an array"};
    UIInterfaceOrientationMask mask = 0;
    for (const auto& name : *f) {
      auto n = name.is_string() ? kNames.find(name.get<std::string>()) : kNames.end();
      if (n == kNames.end()) return vor::Error{1, "unknown orientation " + name.dump()};
      mask |= n->second;
    }
    // An empty array gives mask 0, which is not stored, so portrait stays in force.
    if (mask) s->configured_ = mask;
  }
  return s;
}

UIInterfaceOrientationMask LMRCoreSettings::supportedInterfaceOrientations() const {
  // Read once into a local, so the test and the fallback use the same value even if the main
  // thread changes it in between.
  const UIInterfaceOrientationMask configured = configured_;
  const UIInterfaceOrientationMask both = temporary_ & configured;
  return both ? both : configured;
}

bool LMRCoreSettings::supportsOrientation(int64_t orientation) const {
  if (orientation < 1 || orientation > 4) return false;
  // The orientation's number is its bit: 4 tests 1 << 4 = 16, landscape left.
  return (supportedInterfaceOrientations() & (UIInterfaceOrientationMask{1} << orientation)) != 0;
}
