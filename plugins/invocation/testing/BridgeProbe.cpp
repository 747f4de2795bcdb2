/*
 * Registers two test classes and a protocol with the runtime, which makes the C++ methods of the
 * probes callable by selector. Static initialisation then declares both classes bridgeable, the
 * second only if the first declaration returns true. A method added to a probe's header stays out
 * of reach of selector calls until it is also listed here.
 */
#include "plugins/invocation/testing/BridgeProbe.h"

#include "plugins/invocation/KXBridgeReach.h"
#include "runtime/Protocol.h"

RT_DEFINE(BridgeProbe, rt::Object, [](auto& b) {
  // Each colon in a selector stands for one parameter: `numbers:C:c:S:s:I:i:Q:q:f:d:` has eleven,
  // matching the eleven parameters of numbers() in order.
  b.template method<&BridgeProbe::probe>("probe:f:r:o:s:")
      .template method<&BridgeProbe::numbers>("numbers:C:c:S:s:I:i:Q:q:f:d:")
      .template method<&BridgeProbe::takeSelector>("takeSelector:")
      .template method<&BridgeProbe::takeSmall>("takeSmall:")
      .template method<&BridgeProbe::takeLongPair>("takeLongPair:y:")
      .template method<&BridgeProbe::emptyArray>("emptyArray")
      .template method<&BridgeProbe::nothing>("nothing")
      .template method<&BridgeProbe::text>("text")
      .template method<&BridgeProbe::rect>("rect")
      .template method<&BridgeProbe::small>("small")
      .template method<&BridgeProbe::yes>("yes")
      .template method<&BridgeProbe::onMain>("onMain")
      .template method<&BridgeProbe::biggest>("biggest")
      .template method<&BridgeProbe::unsignedBiggest>("unsignedBiggest")
      .template method<&BridgeProbe::minusOne>("minusOne")
      .template method<&BridgeProbe::cText>("cText")
      .template method<&BridgeProbe::selector>("selector")
      .template method<&BridgeProbe::nop>("nop")
      .template method<&BridgeProbe::fail>("fail")
      .template method<&BridgeProbe::title>("title")
      .template method<&BridgeProbe::setTitle>("setTitle:")
      .template method<&BridgeProbe::callBlock>("callBlock:")
      .template method<&BridgeProbe::callBlockShort>("callBlockShort:")
      .template classMethod<&BridgeProbe::classNop>("classNop")
      .template classMethod<&BridgeProbe::classFail>("classFail")
      .template classMethod<&BridgeProbe::classSeven>("classSeven");
})

RT_DEFINE(BridgeProbeSub, BridgeProbe, [](auto& b) {
  // Lists just the subclass's own methods; the others are found through its superclass,
  // BridgeProbe.
  b.template method<&BridgeProbeSub::_hidden>("_hidden").template method<&BridgeProbeSub::own>("own");
})

RT_DECLARE_PROTOCOL(BridgeProbeDelegate)
RT_DEFINE_PROTOCOL(BridgeProbeDelegate, [](rt::ProtocolBuilder& p) {
  p.required<void(int32_t, rt::Object*)>("probeDidCount:sender:");
  // Declares the selector above a second time, with a handwritten encoding whose first argument is
  // a double (`d`) where the typed entry has an int32_t.
  p.method("probeDidCount:sender:", "v@:d@", false, true);
  p.optional<void(double)>("probeDidMeasure:");
})

// The probes stand for a feature's own bridgeable classes.
[[maybe_unused]] const bool kProbesBridgeable =
    KXBridgeReach::declareBridgeable("BridgeProbe") && KXBridgeReach::declareBridgeable("BridgeProbeSub");
