// The simulated world's location event on the page channel:
//   {"world": "fix", "lat": 52.52, "lon": 13.405, "alt": 34, "hacc": 5, "vacc": 3,
//    "speed": 1.4, "course": 90, "place": {"name": ..., "locality": ...}}
// The device moves there and every updating location manager gets the fix.
#include "core/channel/LMRPageChannel.h"
#include "platform/device/SimulatedDevice.h"

namespace {

const bool registered = [] {
  LMRPageChannel::registerWorldEvent("fix", [](const vor::Json& line) -> std::optional<std::string> {
    auto r = vor::SimulatedDevice::moveTo(line);
    if (r.ok()) return std::nullopt;
    return r.error().message;
  });
  return true;
}();

}  // namespace
