/*
 * Connects pages to a speech engine chosen by name. A start looks the engine's class up in the
 * feature list, makes a new instance, links it back to this plugin and hands it the call. The
 * engine then reports through sendEvent and the callback helpers, and sendEvent fans each event
 * out to the listeners stored per web view. Closing a frame removes that web view's listeners.
 */
#include "plugins/speech/KXSpeech.h"

#include <cctype>

#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRLOG.h"
#include "core/data/QXLocalizable.h"
#include "core/app/LMRAppContext.h"
#include "core/engine/LMRFeatureList.h"
#include "core/web/LMRCoreAppFrame.h"
#include "platform/foundation/ThreadCheck.h"
#include "runtime/Ascii.h"

RT_DEFINE(KXSpeech, KXPlugin, [](auto& b) {
  b.template method<&KXSpeech::startRecognize>("startRecognize:")
      .template method<&KXSpeech::stopRecognize>("stopRecognize:")
      .template method<&KXSpeech::addEventListener>("addEventListener:");
})

vor::Json KXSpeech::getSupportEngines() const {
  rt::Ref<LMRAppContext> context = appContext();
  // An empty object makes every engine lookup fail in the ordinary way, so callers need no
  // separate check.
  if (!context || !context->featureList()) return vor::Json::object();
  return context->featureList()->getPuginExtend("Speech");
}

rt::Ref<KXSpeechImp> KXSpeech::getEngine(const std::string& name) const {
  vor::Json engines = getSupportEngines();
  auto it = engines.find(name);
  // An unknown name and an entry that is not a text both count as no engine.
  if (it == engines.end() || !it->is_string()) return nullptr;
  rt::ClassInfo* cls = rt::getClass(it->get<std::string>());
  // The class name comes from configuration, so its ancestry is checked before an instance is made
  // and cast.
  if (!cls || !cls->isSubclassOf(KXSpeechImp::rtClass())) return nullptr;
  return rt::cast<KXSpeechImp>(cls->allocInstance());
}

void KXSpeech::startRecognize(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("KXSpeech actions run on the main thread");
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(0));
  const vor::Json* options = method->getArgumentAtIndex(1);
  if (!options || !options->is_object()) {
    toCallback(callbackId, LMRPluginResult::resultWithStatusMessageToErrorObject(LMRCommandStatusError, 61000).get());
    return;
  }
  auto name = KXPluginParamHelper::getStringValueInDict(options, "engine");
  // The lookup is exact after lowering: "IFLY" finds the key "ifly", while a key registered with
  // capitals would not be found.
  rt::Ref<KXSpeechImp> engine = getEngine(name ? vor::asciiLower(*name) : "ifly");
  if (!engine) engine = getEngine("ifly");
  // Stored even when null, so that a stop after a failed start does not reach the previous engine.
  speechEngine = engine;
  if (!engine) {
    // Nothing would ever answer the page otherwise.
    toCallback(callbackId, LMRPluginResult::resultWithStatusMessageToErrorObjectWithMessage(
                               LMRCommandStatusError, kNoEngine, "no speech engine")
                               .get());
    return;
  }
  // Weak because the plugin already owns the engine through speechEngine; a strong link back would
  // keep both alive. It must be set before the start, since the engine answers through it.
  engine->bridge = rt::WeakRef<KXSpeech>(this);
  engine->startRecognize(method);
}

void KXSpeech::stopRecognize(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("KXSpeech actions run on the main thread");
  // A stop before the first start has no engine and does nothing.
  if (speechEngine) speechEngine->stopRecognize(method);
}

void KXSpeech::addEventListener(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("KXSpeech actions run on the main thread");
  auto event = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(1));
  auto webview = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(2));
  // A page listens in its own web view only: recognised speech never goes into another
  // web view's callbacks because a page named it.
  if (webview && *webview != method->htmlID()) {
    LMRLOG::NSLog("speech: a listener for another web view (" + *webview + ") is refused");
    return;
  }
  // An unusable registration is dropped without an answer; an empty web-view id would give a list
  // that belongs to no page.
  if (!event || event->empty() || callbackId.empty() || method->htmlID().empty()) return;
  // The map entries are made on first use. The event is lowered here and again in sendEvent, so
  // "Start" and "start" share one list.
  recognizerEvtObservers[method->htmlID()][vor::asciiLower(*event)].push_back(callbackId);
}

void KXSpeech::sendEvent(const std::string& event, const vor::Json& params) {
  std::string name = vor::asciiLower(event);
  for (const auto& [webview, events] : recognizerEvtObservers) {
    auto it = events.find(name);
    if (it == events.end()) continue;
    // The last argument keeps the callback, as a listener hears many events.
    for (const std::string& callbackId : it->second) toSucessCallbackInWebview(callbackId, webview, params, true);
  }
}

std::string KXSpeech::errorMsgWithCode(int code) {
  switch (code) {
    case 61001: return QXLocalizable::devLocalizedStringForKey("Users turn off voice");
    case 61003: return QXLocalizable::devLocalizedStringForKey("Turn on voice repeatedly");
    case 61008: return QXLocalizable::devLocalizedStringForKey("Network connection error");
    case 61009: return QXLocalizable::devLocalizedStringForKey("Appid not configured");
    // Codes that are not speech errors, such as 61000, get the base class's text.
    default: return KXPlugin::errorMsgWithCode(code);
  }
}

void KXSpeech::onAppFrameWillClose(LMRCoreAppFrame* frame) {
  KXPlugin::onAppFrameWillClose(frame);
  // Called while the frame's listeners are still registered; they are erased just after.
  if (frameWillCloseBlock) frameWillCloseBlock(frame);
  // Without this, events would still be sent to callbacks of a web view that has closed.
  if (frame) recognizerEvtObservers.erase(frame->viewUUID());
}
