// The simulated world's microphone line on the page channel:
//   {"world": "microphone", "prompt": "allow"|"deny"}
//       the user answers the open microphone prompt (device.json "microphone":
//       {"prompt": "none"} leaves it open); the line waits for the prompt to open.
#include "core/channel/LMRPageChannel.h"
#include "platform/device/SimulatedDevice.h"

namespace {

std::optional<std::string> microphone(const vor::Json& line) {
  auto r = vor::SimulatedDevice::changeMicrophone(line);
  if (r.ok()) return std::nullopt;
  return r.error().message;
}

const bool registered = [] {
  LMRPageChannel::registerWorldEvent(
      "microphone", microphone,
      LMRPageChannel::waitsFor(vor::SimulatedDevice::microphonePromptOpen, microphone, "no microphone prompt is open",
                               "the microphone prompt"));
  return true;
}();

}  // namespace
