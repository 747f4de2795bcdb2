// Loading content into web views and moving through their history (see KXUI.h). Every
// failure is silent: wrong types, unknown web views and unconvertible text end the
// action without an answer.
#include "core/engine/KWPathUtil.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRKeys.h"
#include "plugins/ui/KXUI.h"
#include "plugins/ui/KXUIParams.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TextEncoding.h"
#include "runtime/Boxing.h"

using kxui::at;
using kxui::stringAt;
using kxui::valueOrNull;

namespace {

// Starts, stops and steers page loads for the web view whose id is element 0, with the arguments
// in element 1. Methods that begin a new load stop the running one first, and those that ask a
// question need a callback id and answer through toCallback. URL overriding spans two methods: one
// records a callback per frame id in _overrideUrlListeners and registers a single observer, the
// other runs on each notification and looks the callback up. stateMutex_ guards that map and is
// released before any call out to the notification center or the page.
bool atLeastTwo(const vor::Json& params) { return params.is_array() && params.size() >= 2; }

bool isFileURL(const std::string& url) { return url.rfind("file:", 0) == 0 || (!url.empty() && url[0] == '/'); }

}  // namespace

void KXUI::JSWindow_load(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!atLeastTwo(params)) return;
  const vor::Json* args = at(&params, 1);
  std::optional<std::string> url = stringAt(args, 0);
  if (!url) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  // Stopping comes after the url and the web view are both known, so a malformed call leaves the
  // running load alone.
  frame->webEngine()->stopLoading();
  // The base is one level above the address in argument 1; a missing address goes through the same
  // helper as an empty string.
  std::string base = KWPathUtil::getUpOneLevelUrl(stringAt(args, 1).value_or(""));
  std::optional<vor::Json> headers;
  // Headers that are not an object count as not given, and the page still loads.
  if (const vor::Json* h = at(args, 2); h && h->is_object()) headers = *h;
  frame->loadPage(*url, base, headers);
}

void KXUI::JSWindow_loadData(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!atLeastTwo(params)) return;
  const vor::Json* args = at(&params, 1);
  const vor::Json* options = at(args, 1);
  // Options of a wrong type are treated like missing ones, so the load goes on with the defaults
  // named in the three lookups below.
  if (options && !options->is_object()) options = nullptr;
  std::string baseURL = KXPluginParamHelper::getStringValueInDict(options, "baseURL", "");
  std::string mimeType = KXPluginParamHelper::getStringValueInDict(options, "mimeType", "text/html");
  std::string encoding = KXPluginParamHelper::getStringValueInDict(options, "encoding", "utf-8");
  std::optional<std::string> text = stringAt(args, 0);
  if (!text) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  frame->webEngine()->stopLoading();
  // The page sends its text as UTF-8, but loadData is told that the bytes are in `encoding`, so
  // they must be converted to match. With "iso-8859-1", "é" goes from the two bytes C3 A9 to the
  // single byte E9. The earlier load is already stopped here, so text that cannot be converted
  // leaves the web view with no load running.
  std::optional<std::string> bytes = vor::convertText(*text, "UTF-8", encoding);
  if (!bytes) return;
  frame->loadData(*bytes, mimeType, encoding, baseURL);
}

void KXUI::JSWindow_reload(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!atLeastTwo(params)) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  frame->webEngine()->stopLoading();
  // With no network, a remote page is not reloaded; the load-failed notification is posted for
  // this frame instead, so observers hear of the failure at once. File pages skip the check
  // because they need no network.
  if (!isFileURL(frame->webEngine()->pageurl()) && LMRCore::netType() == LMRCore::kNetTypeNone) {
    vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameLoadFailedNotificationKey, frame.get());
    return;
  }
  frame->reload();
}

void KXUI::JSWindow_stop(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!atLeastTwo(params)) return;
  if (rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0))) frame->webEngine()->stopLoading();
}

void KXUI::JSWindow_back(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!atLeastTwo(params)) return;
  if (rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0))) frame->webEngine()->goBack();
}

void KXUI::JSWindow_forward(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!atLeastTwo(params)) return;
  if (rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0))) frame->webEngine()->goForward();
}

void KXUI::JSWindow_canBack(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> cb = stringAt(at(&params, 1), 0);
  if (!cb) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  // The answer is sent as the integer 1 or 0, not as a boolean.
  toCallback(*cb, LMRPluginResult::resultWithStatusMessageAsInt(1, frame->webEngine()->canGoBack() ? 1 : 0).get());
}

void KXUI::JSWindow_canForward(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> cb = stringAt(at(&params, 1), 0);
  if (!cb) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  toCallback(*cb, LMRPluginResult::resultWithStatusMessageAsInt(1, frame->webEngine()->canGoForward() ? 1 : 0).get());
}

void KXUI::JSWindow_getMetrics(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> cb = stringAt(at(&params, 1), 0);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame || !cb) return;
  // A view's frame is measured in its superview's coordinates, so left and top are relative to
  // whatever holds the web view, not to the screen.
  CGRect r = frame->frame();
  vor::Json metrics = {{"left", static_cast<double>(r.origin.x)},
                       {"top", static_cast<double>(r.origin.y)},
                       {"width", static_cast<double>(r.size.width)},
                       {"height", static_cast<double>(r.size.height)}};
  toCallback(*cb, LMRPluginResult::resultWithStatusMessageAsDictionary(1, std::move(metrics)).get());
}

void KXUI::JSWindow_overrideUrlLoading(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!atLeastTwo(params)) return;
  const vor::Json* args = at(&params, 1);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  // The rule is set on the frame even when no callback id follows; the listener below is a
  // separate, optional part.
  frame->overrideUrlLoading(valueOrNull(at(args, 0)));
  bool first = false;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    // The map's existence doubles as the mark that the observer is registered. It is created under
    // the lock, so of several concurrent calls only one sees `first` as true, and a notification
    // is not handled twice.
    if (!_overrideUrlListeners) {
      _overrideUrlListeners.emplace();
      first = true;
    }
    // A later call for the same web view replaces its callback, while a call without one leaves
    // the earlier callback in place.
    if (std::optional<std::string> cb = stringAt(args, 1)) (*_overrideUrlListeners)[frame->frameID()] = *cb;
  }
  // Registered after the lock is released, so the notification center is not called with
  // stateMutex_ held, which handleOverrideUrlLoading also takes. The callback is already in the
  // map by then. The block holds a weak reference, so it does not keep the plugin alive, and a
  // notification that comes after the plugin is gone does nothing.
  if (first) {
    rt::WeakRef<KXUI> weak(this);
    vor::NotificationCenter::defaultCenter().addObserver(
        this, LMRCoreAppFrameOverrideUrlLoadingNotificationKey, nullptr, [weak](const vor::Notification& n) {
          if (rt::Ref<KXUI> self = weak.lock()) self->handleOverrideUrlLoading(n);
        });
  }
}

void KXUI::handleOverrideUrlLoading(const vor::Notification& n) {
  const auto* frame = rt::cast<LMRCoreAppFrame>(n.object.get());
  if (!frame) return;
  std::string cb;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (!_overrideUrlListeners) return;
    auto it = _overrideUrlListeners->find(frame->frameID());
    if (it == _overrideUrlListeners->end()) return;
    // The id is copied so that toCallback can run after the lock is released; the iterator must
    // not be used past this block, since another call may change the map.
    cb = it->second;
  }
  std::string url;
  if (n.userInfo.is_object()) url = KXPluginParamHelper::getStringValueInDict(&n.userInfo, g_lmr_string_url, "");
  rt::Ref<LMRPluginResult> result =
      LMRPluginResult::resultWithStatusMessageAsDictionary(1, vor::Json{{g_lmr_string_url, url}});
  // The listener stays in the map and the same callback id answers the next overridden URL too, so
  // it must outlive this result.
  result->setKeepCallback(true);
  toCallback(cb, result.get());
}

void KXUI::JSWindow_overrideResourceRequest(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!atLeastTwo(params)) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  rt::Ref<LMRAppContext> ctx = appContext();
  if (!frame || !ctx) return;
  ctx->addOverrideResourceRule(valueOrNull(at(at(&params, 1), 0)), frame->frameID());
}

void KXUI::JSWindow_test(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!atLeastTwo(params)) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  frame->test(valueOrNull(at(at(&params, 1), 0)));
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getDisplayWebview(rt::Object*) {
  LMRAppWindow* window = appWindow();
  // No window answers null, while a window that displays nothing answers an empty array.
  if (!window) return LMRPluginResult::resultWithNull();
  vor::Json list = vor::Json::array();
  for (const auto& f : window->getDisplayFrames()) list.push_back(warp(f.get()));
  return LMRPluginResult::resultWithArray(list);
}
