// The simulated world's location events on the page channel:
//   {"world": "fix", "lat": 52.52, "lon": 13.405, "alt": 34, "hacc": 5, "vacc": 3,
//    "speed": 1.4, "course": 90, "place": {"name": ..., "locality": ...}}
//       the device moves there and every updating location manager gets the fix
//   {"world": "fixes", "fixes": [{"lat": ..., "lon": ...}, ...]}
//       one update carrying several fixes, oldest first; with none ("fixes": []) an
//       update with no fix, which waits for a location manager to be updating
//   {"world": "location", "authorization": "denied"}   (or "servicesEnabled",
//       "reducedAccuracy", "prompt": "allow"|"deny", "error": "unknown"|"denied"|
//       "network"; SimulatedDevice::changeLocation). A "prompt" line waits for the
//       prompt to open.
//   {"world": "oneFix", "test": false}
//       the core asks the one-fix service (KXLocationHelper) for a position; its answer
//       comes as {"notice": "oneFix", "id", "result": {...} or null, "error": text}
#include "core/channel/LMRPageChannel.h"
#include "core/app/LMRAppContext.h"
#include "platform/device/SimulatedDevice.h"
#include "plugins/geolocation/KXLocationHelper.h"

namespace {

std::optional<std::string> failed(const vor::Result<void>& r) {
  if (r.ok()) return std::nullopt;
  return r.error().message;
}

std::optional<std::string> oneFix(const vor::Json& line) {
  auto test = line.find("test");
  if (test != line.end() && !test->is_boolean()) return "\"test\" must be true or false";
  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  if (!app) return "no application is running";
  std::shared_ptr<LMRPageSink> sink = app->pageSink();
  vor::Json id = line.contains("id") ? line.at("id") : vor::Json();
  KXLocationHelper::getLocationTestAuthentication(
      test != line.end() && test->get<bool>(), [sink, id](const std::optional<vor::Json>& result, NSError* error) {
        vor::Json notice = {{"notice", "oneFix"}};
        if (!id.is_null()) notice["id"] = id;
        notice["result"] = result ? *result : vor::Json();
        if (error) notice["error"] = error->localizedDescription();
        sink->notice(notice);
      });
  return std::nullopt;
}

const bool registered = [] {
  LMRPageChannel::registerWorldEvent("fix", [](const vor::Json& line) { return failed(vor::SimulatedDevice::moveTo(line)); });
  auto fixes = [](const vor::Json& line) { return failed(vor::SimulatedDevice::moveAlong(line)); };
  LMRPageChannel::registerWorldEvent("fixes", fixes, [](const vor::Json& line) -> std::optional<std::string> {
    // An update with no fix moves nothing: it is only for a manager that listens.
    auto f = line.find("fixes");
    if (f == line.end() || !f->is_array() || !f->empty() || vor::SimulatedDevice::locationUpdating()) return std::nullopt;
    return "a location manager that is updating";
  });
  auto location = [](const vor::Json& line) { return failed(vor::SimulatedDevice::changeLocation(line)); };
  auto prompt = LMRPageChannel::waitsFor(vor::SimulatedDevice::locationPromptOpen, location,
                                         "no location prompt is open", "the location prompt");
  // Only an answer to the prompt waits; the handler would carry out any other line.
  LMRPageChannel::registerWorldEvent("location", location, [prompt](const vor::Json& line) -> std::optional<std::string> {
    if (!line.contains("prompt")) return std::nullopt;
    return prompt(line);
  });
  LMRPageChannel::registerWorldEvent("oneFix", oneFix);
  return true;
}();

}  // namespace
