/*
 * Builds the answers a plugin sends to page callbacks and picks the sink that delivers them. The
 * success and error helpers wrap their payload in an LMRPluginResult and end in toCallback, which
 * turns it into an LMRPageAnswer for the sink found by replyFor; toCallbackReleasingMessage fills
 * the answer itself to avoid copying. The frame, application, names and URLs are shared between
 * threads, so they are touched only under mutex_, and getters hand out copies or strong
 * references. The rest presents and dismisses controllers and looks up the universal link.
 */
#include "core/engine/KXPlugin.h"

#include <thread>

#include "core/base/KXPluginParamHelper.h"
#include "core/net/KWLargeBuffer.h"
#include "core/base/LMRPageSink.h"
#include "core/data/QXLocalizable.h"
#include "platform/ui/UIViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSError.h"

RT_DEFINE(KXPlugin, KXObject)

KXPlugin::KXPlugin() = default;
KXPlugin::~KXPlugin() = default;

// Each setter locks mutex_ for itself, so this must not hold the lock while calling them.
void KXPlugin::initWithWebView(LMRHostFrame* frame, LMRHostApp* context) {
  setJSFrameContext(frame);
  setAppContext(context);
}

// The weak reference is turned into a strong one under the lock: the caller gets null once the
// application is gone, and otherwise keeps it alive while using it.
rt::Ref<LMRHostApp> KXPlugin::hostApp() const {
  vor::MutexLock g(mutex_);
  return context_.lock();
}

void KXPlugin::setAppContext(LMRHostApp* context) {
  vor::MutexLock g(mutex_);
  context_ = context;
}

rt::Ref<LMRHostFrame> KXPlugin::hostFrame() const {
  vor::MutexLock g(mutex_);
  return frame_.lock();
}

// The id and the reply are taken together with the frame, so answers can still be matched and sent
// after the weak frame_ has expired.
void KXPlugin::setJSFrameContext(LMRHostFrame* frame) {
  vor::MutexLock g(mutex_);
  frame_ = frame;
  frameID_ = frame ? frame->frameID() : std::string();
  // A null frame empties the id but leaves reply_ alone, so a sink given through setPageReply
  // survives it.
  if (frame) reply_ = frame->pageReply();
}

void KXPlugin::setPageReply(std::shared_ptr<LMRPageSink> reply) {
  vor::MutexLock g(mutex_);
  reply_ = std::move(reply);
}

// Tries the plugin's own reply first, then the application's frame of that id, then the
// application's sink. A plugin without a frame has the id "", so an answer addressed to "" matches
// its own reply when it was given one.
std::shared_ptr<LMRPageSink> KXPlugin::replyFor(std::string_view webviewId) const {
  rt::Ref<LMRHostApp> app;
  std::shared_ptr<LMRPageSink> own;
  {
    vor::MutexLock g(mutex_);
    if (reply_ && webviewId == frameID_) return reply_;
    // The application and the reply are copied out here so that the frame lookup below runs after
    // mutex_ is released.
    app = context_.lock();
    own = reply_;
  }
  if (app) {
    if (rt::Ref<LMRHostFrame> frame = app->hostFrameByID(std::string(webviewId), true)) {
      return frame->pageReply();
    }
    return app->pageSink();
  }
  // Without an application there is no way to look up another web view, so its answer goes to the
  // plugin's own sink, still carrying the other id. Callers dereference the result unchecked,
  // hence none() at the end instead of a null pointer.
  return own ? own : LMRPageSink::none();
}

std::string KXPlugin::JSFrameContextID() const {
  vor::MutexLock g(mutex_);
  return frameID_;
}

rt::Ref<UIViewController> KXPlugin::rootViewController() const { return LMRHostApp::presentingController(); }

void KXPlugin::presentViewController(UIViewController* controller, bool animated, std::function<void()> completion,
                                     std::function<void(const std::string& why)> refused) {
  rt::Ref<UIViewController> root = rootViewController();
  if (!root) {
    // The completion still runs, so a caller waiting for it is not left hanging; `refused` is not
    // called on this path.
    if (completion) completion();
    return;
  }
  // From the top of what is presented then, as the platform requires: read when the
  // presentation begins, since a controller still leaving now must not present it.
  root->presentViewControllerFromTop(controller, animated, std::move(completion), std::move(refused));
}

void KXPlugin::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  rt::Ref<UIViewController> root = rootViewController();
  // With nothing presented there is nothing to dismiss, and the completion runs at once, before
  // this method returns.
  if (!root || !root->presentedViewController()) {
    if (completion) completion();
    return;
  }
  root->dismissViewControllerAnimated(animated, std::move(completion));
}

// Returns a copy, as do the URL getters below: a reference would be read after the lock is gone,
// while a setter may be replacing the text.
std::string KXPlugin::name() const {
  vor::MutexLock g(mutex_);
  return name_;
}

void KXPlugin::setName(std::string name) {
  vor::MutexLock g(mutex_);
  name_ = std::move(name);
}

std::string KXPlugin::errorURL() const {
  vor::MutexLock g(mutex_);
  return errorURL_;
}

void KXPlugin::setErrorURL(std::string url) {
  vor::MutexLock g(mutex_);
  errorURL_ = std::move(url);
}

std::string KXPlugin::sdkErrorURL() const {
  vor::MutexLock g(mutex_);
  return sdkErrorURL_;
}

void KXPlugin::setSdkErrorURL(std::string url) {
  vor::MutexLock g(mutex_);
  sdkErrorURL_ = std::move(url);
}

// Gives "" at each step that fails: no application, a plist that is not an object, a missing key,
// or a value that is not text. The local `app` keeps the application alive while its plist is read
// by reference.
std::string KXPlugin::getUniversalLink() const {
  rt::Ref<LMRHostApp> app = hostApp();
  if (!app) app = LMRHostApp::activeHost();
  if (!app) return "";
  const vor::Json& plist = app->infoPlist();
  if (!plist.is_object()) return "";
  auto it = plist.find("UniversalLink");
  return it != plist.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void KXPlugin::toCallback(std::string_view callbackId, const LMRPluginResult* result) {
  // The temporary id string lives until the call returns, so the view made from it stays valid
  // throughout.
  toCallback(callbackId, result, JSFrameContextID());
}

void KXPlugin::toCallback(std::string_view callbackId, const LMRPluginResult* result, std::string_view webviewId) {
  if (!result) return;
  // A bounded task's place is free before its caller can hear the answer and ask again.
  vor::BoundedQueue::freePlace();
  if (callbackId.empty()) {
    // An error the running call cannot hear is said rather than dropped.
    KXMethod* call = KXMethod::current();
    // Only an error is reported here; a success without a callback id is dropped silently, as is
    // an error when no page call is current.
    if (call && result->status() == LMRCommandStatusError) {
      call->refuseArgument("its error answer " + result->message().dump() + " has no callback id to go to");
    }
    return;
  }
  LMRPageAnswer a;
  // The answer owns copies of both ids, because the views passed in are only good for the length
  // of this call.
  a.webview = std::string(webviewId);
  a.callbackId = std::string(callbackId);
  a.status = result->status();
  a.message = result->message();
  a.keepCallback = result->keepCallback();
  a.text = result->toJSONString();
  a.thread = std::this_thread::get_id();
  replyFor(webviewId)->deliverAnswer(a);
}

// Empties `result`, so the caller must not send it a second time.
void KXPlugin::toCallbackReleasingMessage(std::string_view callbackId, LMRPluginResult* result) {
  if (callbackId.empty() || !result) return;
  vor::BoundedQueue::freePlace();
  LMRPageAnswer a;
  a.webview = JSFrameContextID();
  a.callbackId = std::string(callbackId);
  a.status = result->status();
  a.keepCallback = result->keepCallback();
  a.sharedText = result->takeSharedJSONText();
  // The single text is taken only when there is no shared one, so an answer carries one form or
  // the other. Both are taken before releaseMessage empties the payload.
  if (!a.sharedText) a.text = result->takeJSONString();
  a.message = result->releaseMessage();
  a.thread = std::this_thread::get_id();
  replyFor(a.webview)->deliverAnswer(a);
  // The large texts' memory serves the next answer (a download's next event).
  vor::recycleLarge(std::move(a.text));
  if (a.message.is_object()) {
    for (auto& [key, value] : a.message.items()) {
      // Looks only at the top level of an object: for {"data": "...", "info": {"t": "..."}} the
      // string under "data" is recycled and the nested one is simply freed with the answer.
      if (value.is_string()) vor::recycleLarge(std::move(value.get_ref<std::string&>()));
    }
  }
}

void KXPlugin::toSucessCallback(std::string_view callbackId, const vor::Json& json, bool keepCallback) {
  // Goes through the virtual form, so a subclass that overrides toSucessCallbackInWebview also
  // sees these answers. The string, int and array forms below call toCallback directly and bypass
  // it.
  toSucessCallbackInWebview(callbackId, JSFrameContextID(), json, keepCallback);
}

void KXPlugin::toSucessCallbackInWebview(std::string_view callbackId, std::string_view webviewId,
                                         const vor::Json& json, bool keepCallback) {
  auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, json);
  r->setKeepCallback(keepCallback);
  toCallback(callbackId, r.get(), webviewId);
}

void KXPlugin::toSucessCallbackWithString(std::string_view callbackId, const std::string& text, bool keepCallback) {
  auto r = LMRPluginResult::resultWithStatusMessageAsString(LMRCommandStatusOK, text);
  r->setKeepCallback(keepCallback);
  toCallback(callbackId, r.get());
}

void KXPlugin::toSucessCallbackWithInt(std::string_view callbackId, int32_t value, bool keepCallback) {
  auto r = LMRPluginResult::resultWithStatusMessageAsInt(LMRCommandStatusOK, value);
  r->setKeepCallback(keepCallback);
  toCallback(callbackId, r.get());
}

void KXPlugin::toSucessCallbackWithArray(std::string_view callbackId, const vor::Json& array, bool keepCallback) {
  auto r = LMRPluginResult::resultWithStatusMessageAsArray(LMRCommandStatusOK, array);
  r->setKeepCallback(keepCallback);
  toCallback(callbackId, r.get());
}

void KXPlugin::toErrorCallback(std::string_view callbackId, int code) {
  // errorMsgWithCode is virtual, so a subclass's own codes get their texts here too.
  toErrorCallback(callbackId, code, errorMsgWithCode(code));
}

void KXPlugin::toErrorCallback(std::string_view callbackId, int code, const std::string& message) {
  auto r = LMRPluginResult::resultWithStatusMessageToErrorObjectWithMessage(LMRCommandStatusError, code, message);
  toCallback(callbackId, r.get());
}

void KXPlugin::toErrorCallbackWithResult(std::string_view callbackId, int code, const std::string& message,
                                         const vor::Json& result, bool keepCallback) {
  vor::Json error{{"code", code}, {"message", message}};
  if (result.is_object()) {
    // Entries are written after code and message, so one with the same key replaces the original:
    // code 2 with {"code": 5} sends 5. A result that is not an object adds nothing.
    for (const auto& [k, v] : result.items()) error[k] = v;
  }
  auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusError, std::move(error));
  r->setKeepCallback(keepCallback);
  toCallback(callbackId, r.get());
}

void KXPlugin::toErrorCallbackWithSDKError(std::string_view callbackId, int code, const std::string& message) {
  vor::Json error{{"code", code}, {"message", message.empty() ? errorMsgWithCode(code) : message}};
  // Read once into a local, so the test and the use see the same value even if the setter runs in
  // between. When it is empty the key is left out.
  std::string url = sdkErrorURL();
  if (!url.empty()) error["sdkErrorURL"] = url;
  auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusError, std::move(error));
  toCallback(callbackId, r.get());
}

void KXPlugin::toErrorCallbackWithNSError(std::string_view callbackId, const NSError* error) {
  if (!error) {
    // A missing error object is answered as the generic unknown error, so the page still hears a
    // failure.
    toErrorCallback(callbackId, -99);
    return;
  }
  toErrorCallback(callbackId, static_cast<int>(error->code()), error->localizedDescription());
}

// The English text doubles as the localization key, so rewording one also changes what is looked
// up. Codes not listed, such as 2 or 6, keep the initial "Unknown error".
std::string KXPlugin::errorMsgWithCode(int code) {
  const char* text = "Unknown error";
  switch (code) {
    case -1: text = "Execution error"; break;
    case -2: text = "User cancelled"; break;
    case -3: text = "This feature is not supported"; break;
    case -4: text = "File not found"; break;
    case -5: text = "File input or output error"; break;
    case -6: text = "Network error"; break;
    case -7: text = "The service is not configured"; break;
    case -8: text = "The client application is not installed"; break;
    case -99: text = "Unknown error"; break;
    case 1: text = "The operation failed"; break;
    case 3: text = "The result could not be written"; break;
    case 4: text = "Unpacking failed"; break;
    case 5: text = "No permission to write to the destination"; break;
    case 7: text = "A previous request is still in progress"; break;
    case 8: text = "Access was denied"; break;
    default: break;
  }
  return QXLocalizable::devLocalizedStringForKey(text);
}

// A null pointer and a value of another type are both reported through refuseValue and become "",
// which the answer methods treat as having nowhere to send.
std::string KXPlugin::callbackIdOf(const vor::Json* argument) {
  if (argument && argument->is_string()) return argument->get<std::string>();
  KXPluginParamHelper::refuseValue(argument, "a callback id (text)", "nothing is answered");
  return std::string();
}
