// The simulated user at the camera, on the page channel:
//   {"world": "camera", "shoot": true}      takes the photo, or records the whole clip
//   {"world": "camera", "cancel": true}     the camera's cancel button
//   {"world": "camera", "prompt": "allow"}  answers the open camera permission prompt
//   {"world": "camera", "permission": "denied"}  changes the setting (notDetermined,
//                                           restricted, authorized), at once
// A shoot or cancel line waits for a camera to be shown; a prompt line for the prompt.
#include "core/channel/LMRPageChannel.h"
#include "platform/device/SimulatedDevice.h"
#include "platform/media/UIImagePickerController.h"

namespace {

constexpr char kNoCamera[] = "no camera is shown";

UIImagePickerController* shownCamera(rt::Ref<rt::Object>& keep) {
  return dynamic_cast<UIImagePickerController*>(vor::SimulatedUser::topDialog(keep));
}

std::optional<std::string> cameraLine(const vor::Json& line) {
  auto shoot = line.find("shoot");
  auto cancel = line.find("cancel");
  if ((shoot != line.end()) == (cancel != line.end())) return "a camera line does one of \"shoot\", \"cancel\" and \"prompt\"";
  auto flag = shoot != line.end() ? shoot : cancel;
  if (!(flag->is_boolean() && flag->get<bool>())) return "\"" + flag.key() + "\" must be true";
  rt::Ref<rt::Object> keep;
  UIImagePickerController* camera = shownCamera(keep);
  if (!camera) return std::string(kNoCamera);
  auto done = shoot != line.end() ? camera->simulateShoot() : camera->simulateCancel();
  if (!done) return done.error().message;
  return std::nullopt;
}

std::optional<std::string> camera(const vor::Json& line) {
  if (line.contains("prompt") || line.contains("permission")) {
    auto r = vor::SimulatedDevice::changeCamera(line);
    if (r.ok()) return std::nullopt;
    return r.error().message;
  }
  return cameraLine(line);
}

const bool registered = [] {
  auto prompt = LMRPageChannel::waitsFor(vor::SimulatedDevice::cameraPromptOpen, camera, "no camera prompt is open",
                                         "the camera prompt");
  auto shown = LMRPageChannel::waitsFor(
      [] {
        rt::Ref<rt::Object> keep;
        return shownCamera(keep) != nullptr;
      },
      cameraLine, kNoCamera, "a camera");
  LMRPageChannel::registerWorldEvent("camera", camera,
                                     [prompt, shown](const vor::Json& line) -> std::optional<std::string> {
                                       if (line.contains("permission")) return std::nullopt;
                                       if (line.contains("prompt")) return prompt(line);
                                       return shown(line);
                                     });
  return true;
}();

}  // namespace
