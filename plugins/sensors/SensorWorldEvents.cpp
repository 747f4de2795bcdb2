// The simulated world's sensor events on the page channel:
//   {"world": "acceleration", "x": 0.1, "y": -0.2, "z": -1}   one sample, in g
//   {"world": "proximity", "near": true}                      the sensor's state
#include "core/channel/LMRPageChannel.h"
#include "platform/device/SimulatedDevice.h"

namespace {

std::optional<std::string> refusal(const vor::Result<void>& r) {
  if (r.ok()) return std::nullopt;
  return r.error().message;
}

const bool registered = [] {
  LMRPageChannel::registerWorldEvent(
      "acceleration", [](const vor::Json& line) { return refusal(vor::SimulatedDevice::accelerate(line)); });
  LMRPageChannel::registerWorldEvent(
      "proximity", [](const vor::Json& line) { return refusal(vor::SimulatedDevice::proximity(line)); });
  return true;
}();

}  // namespace
