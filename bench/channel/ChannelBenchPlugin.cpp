// A plugin for the channel benchmark only: it is linked into the benchmark's own build
// of the program, never into `vorland`, so pages of the shipped program cannot reach it.
//
//   "echo:"  synchronous: [value] -> the value's JSON text (no state, so no lock)
//   "ping:"  asynchronous: [callback id] -> status 1 "pong" on the main thread
#include "core/engine/KXPlugin.h"

namespace {

class ChannelBenchPlugin : public KXPlugin {
  RT_DECLARE(ChannelBenchPlugin)
  rt::Ref<rt::Object> echo(KXMethod* m) {
    const vor::Json* v = m->getArgumentAtIndex(0);
    return v ? LMRPluginResult::resultWithJSON(*v) : nullptr;
  }
  void ping(KXMethod* m) { toSucessCallbackWithString(callbackIdOf(m->getArgumentAtIndex(0)), "pong"); }
};

}  // namespace

RT_DEFINE(ChannelBenchPlugin, KXPlugin, [](auto& b) {
  b.template method<&ChannelBenchPlugin::echo>("echo:").template method<&ChannelBenchPlugin::ping>("ping:");
})
