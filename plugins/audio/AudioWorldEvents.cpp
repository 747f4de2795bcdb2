// The simulated world's microphone line on the page channel:
//   {"world": "microphone", "prompt": "allow"|"deny"}
//       the user answers the open microphone prompt (device.json "microphone":
//       {"prompt": "none"} leaves it open); the line waits for the prompt to open.
//   {"world": "microphone", "permission": "denied"|"authorized"|"notDetermined"}
//       the user changes the setting, at once.
// and the audio session's:
//   {"world": "audio", "interruption": "began"|"ended"}
//       another application takes the sound (a call), or gives it back;
//   {"world": "audio", "route": "lost"|"new"}
//       the output device in use goes away (headphones pulled), or a new one comes.
// and the remote commands (lock screen, headphone buttons):
//   {"world": "remoteCommand", "command": "play"|"pause"|"toggle"|"next"|"previous"}
//       refused when no player takes the command (none asked for "backgroundControl").
#include "core/channel/LMRPageChannel.h"
#include "platform/device/SimulatedDevice.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/MPRemoteCommandCenter.h"

namespace {

std::optional<std::string> audio(const vor::Json& line) {
  auto text = [&](const char* key) {
    return line.contains(key) && line[key].is_string() ? line[key].get<std::string>() : std::string();
  };
  std::string interruption = text("interruption"), route = text("route");
  auto& center = vor::NotificationCenter::defaultCenter();
  if (interruption == "began" || interruption == "ended") {
    center.post(AVAudioSessionInterruptionNotification, nullptr,
                {{AVAudioSessionInterruptionTypeKey, interruption == "began" ? 1 : 0}});
    return std::nullopt;
  }
  // The platform's reasons: 1 a new device, 2 the old device unavailable.
  if (route == "lost" || route == "new") {
    center.post(AVAudioSessionRouteChangeNotification, nullptr,
                {{AVAudioSessionRouteChangeReasonKey, route == "lost" ? 2 : 1}});
    return std::nullopt;
  }
  return "an audio line needs \"interruption\": \"began\" or \"ended\", or \"route\": \"lost\" or \"new\"";
}

std::optional<std::string> remoteCommand(const vor::Json& line) {
  std::string name = line.contains("command") && line["command"].is_string() ? line["command"].get<std::string>() : "";
  MPRemoteCommand* command = MPRemoteCommandCenter::sharedCommandCenter().commandNamed(name);
  if (!command) return "a remoteCommand line needs \"command\": \"play\", \"pause\", \"toggle\", \"next\" or \"previous\"";
  if (command->fire() == MPRemoteCommandHandlerStatusNoActionableNowPlayingItem) return "no player takes remote commands";
  return std::nullopt;
}

std::optional<std::string> microphone(const vor::Json& line) {
  auto r = vor::SimulatedDevice::changeMicrophone(line);
  if (r.ok()) return std::nullopt;
  return r.error().message;
}

const bool registered = [] {
  auto prompt = LMRPageChannel::waitsFor(vor::SimulatedDevice::microphonePromptOpen, microphone,
                                         "no microphone prompt is open", "the microphone prompt");
  // A change of the setting waits for nothing.
  LMRPageChannel::registerWorldEvent("microphone", microphone,
                                     [prompt](const vor::Json& line) -> std::optional<std::string> {
                                       if (line.contains("permission")) return std::nullopt;
                                       return prompt(line);
                                     });
  LMRPageChannel::registerWorldEvent("audio", audio);
  LMRPageChannel::registerWorldEvent("remoteCommand", remoteCommand);
  return true;
}();

}  // namespace
