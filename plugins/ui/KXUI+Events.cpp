// Web view events and the back key (see KXUI.h).
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "plugins/ui/KXUI.h"
#include "plugins/ui/KXUIParams.h"
#include "runtime/Boxing.h"
#include "runtime/NSArray.h"
#include "runtime/NSNumber.h"
#include "runtime/NSString.h"

using kxui::at;
using kxui::stringAt;

// How a row's notification names its firing web view and what it carries.
struct KXUI::EventRow {
  // Tells where the firing web view is found: Frame has it as the notification's object, Progress
  // as the first of a pair whose second is a number, SearchInput by an id inside the object, Group
  // by an id in userInfo.
  enum class Form { Frame, Progress, SearchInput, Group };
  std::string name;
  // An event may rest on several notifications: popGesture has start, move and end, all delivered
  // under the one name.
  std::vector<std::string> notifications;
  Form form = Form::Frame;
  // The frame form's payload, or nothing.
  std::optional<vor::Json> (*payload)(const LMRCoreAppFrame& frame, const vor::Notification& n) = nullptr;
};

namespace {

// Listeners of one window event: each web view listens once or twice; a page adding
// them in a loop made every event answer thousands of times.
constexpr size_t kMaxWindowListeners = 64;

using Row = std::vector<std::pair<std::string, std::vector<std::string>>>;

std::optional<vor::Json> titlePayload(const LMRCoreAppFrame& frame, const vor::Notification&) {
  return vor::Json{{"title", frame.docTitle()}};
}

// The entries of userInfo are copied after private_args, so one of the same name replaces it.
// Without an object there, private_args goes out alone.
std::optional<vor::Json> popGesturePayload(const LMRCoreAppFrame& frame, const vor::Notification& n) {
  vor::Json out = {{"private_args", KXUI::warp(&frame)}};
  if (n.userInfo.is_object()) {
    for (const auto& [k, v] : n.userInfo.items()) out[k] = v;
  }
  return out;
}

// Without an object in userInfo the event still goes out, only without "args".
std::optional<vor::Json> slideBouncePayload(const LMRCoreAppFrame&, const vor::Notification& n) {
  if (!n.userInfo.is_object()) return std::nullopt;
  return n.userInfo;
}

// Takes the size the web view has when the notification is handled, not one carried by it.
std::optional<vor::Json> resizePayload(const LMRCoreAppFrame& frame, const vor::Notification&) {
  CGRect r = frame.webEngine()->webview()->frame();
  return vor::Json{{g_lmr_string_width, r.size.width}, {g_lmr_string_height, r.size.height}};
}

// The table is built on the first call and not changed afterwards, so the row pointers that
// eventRow() hands out and the observers keep stay valid.
const std::vector<KXUI::EventRow>& rows() {
  using F = KXUI::EventRow::Form;
  static const std::vector<KXUI::EventRow> table = {
      {g_lmr_string_close, {LMRCoreAppFrameDidCloseNotificationKey}},
      {g_lmr_string_loaded, {LMRCoreAppFrameDidLoadNotificationKey}},
      {g_lmr_string_titleUpdate, {LMRCoreAppFrameTitleUpdaedNotificationKey}, F::Frame, titlePayload},
      {g_lmr_string_loading, {LMRCoreAppFrameWillLoadNotificationKey}},
      {g_lmr_string_failed, {LMRCoreAppFrameLoadFailedNotificationKey}},
      {g_lmr_string_show, {LMRCoreAppFrameShowNotificationKey}},
      {g_lmr_string_hide, {LMRCoreAppFrameHideNotificationKey}},
      {g_lmr_string_popGesture,
       {LMRCoreAppFramePopGestureStartNotificationKey, LMRCoreAppFramePopGestureMoveNotificationKey,
        LMRCoreAppFramePopGestureEndNotificationKey},
       F::Frame,
       popGesturePayload},
      {g_lmr_string_maskClick, {LMRCoreAppFrameMaskClickNotificationKey}},
      {g_lmr_string_recovery, {LMRCoreAppFrameRecoveryEventName}},
      {g_lmr_string_slideBounce, {LMRCoreAppFrameSlideBounceNotificationKey}, F::Frame, slideBouncePayload},
      {g_lmr_string_selectchanged, {H5CoreWebviewGroupSelectchanged}, F::Group},
      {g_lmr_string_rendered, {LMRCoreAppFrameRenderedNotificationKey}},
      {g_lmr_string_resize, {LMRCoreAppFrameResizeNotificationKey}, F::Frame, resizePayload},
      {g_lmr_string_rendering, {LMRCoreAppFrameRenderingNotificationKey}},
      {g_lmr_string_progresschange, {LMRCoreAppFrameProgressChangeNotificationKey}, F::Progress},
      {g_lmr_string_pullToRefresh, {LMRCoreAppFrameRefreshTableHeaderEndNotificationKey}},
      {g_lmr_string_searchInputChanged, {LMRCoreAppFrameTitleNViewSearchInputChangedNotificationKey}, F::SearchInput},
      {g_lmr_string_searchInputConfirmed, {LMRCoreAppFrameTitleNViewSearchInputConfirmedNotificationKey},
       F::SearchInput},
      {g_lmr_string_searchInputClicked, {LMRCoreAppFrameTitleNViewSearchInputClickedNotificationKey}, F::SearchInput},
      {g_lmr_string_searchInputFocusChanged, {LMRCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey},
       F::SearchInput},
  };
  return table;
}

}  // namespace

// Copied once from rows(), so an event added there shows up here as well, without its form and
// payload function.
const std::vector<std::pair<std::string, std::vector<std::string>>>& KXUI::webviewEventTable() {
  static const Row table = [] {
    Row out;
    for (const EventRow& r : rows()) out.emplace_back(r.name, r.notifications);
    return out;
  }();
  return table;
}

// Null means that the name is not a web view event, which is how JSWindow_addEventListener gets to
// its check for the back key.
const KXUI::EventRow* KXUI::eventRow(const std::string& name) {
  for (const EventRow& r : rows()) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// The centre's block holds a weak reference, so observing does not keep this object alive. The
// handler is a plain function that cannot capture, hence the explicit self, and row must outlive
// the observer, as the static table's rows do.
void KXUI::observe(const std::string& notification,
                   void (*handler)(KXUI* self, const EventRow* row, const vor::Notification& n), const EventRow* row) {
  rt::WeakRef<KXUI> weak(this);
  vor::NotificationCenter::defaultCenter().addObserver(this, notification, nullptr,
                                                       [weak, handler, row](const vor::Notification& n) {
                                                         // The strong reference lasts as long as the handler
                                                         // runs, so the object cannot be destroyed in the
                                                         // middle of it.
                                                         if (rt::Ref<KXUI> self = weak.lock()) handler(self.get(), row, n);
                                                       });
}

// Expects [target id, [event name]]. For a web view event the target is recorded under the name,
// for the back key a listener is counted, and another name is ignored.
void KXUI::JSWindow_addEventListener(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return;
  std::optional<std::string> name = stringAt(at(&params, 1), 0);
  if (!name) return;
  if (const EventRow* row = eventRow(*name)) {
    std::optional<std::string> target = stringAt(&params, 0);
    if (!target) return;
    // Becomes true only when the name gets its first entry. Observing the notifications again for
    // later listeners would deliver each event several times over.
    bool first = false;
    {
      std::lock_guard<std::mutex> g(stateMutex_);
      if (!_eventListeners) _eventListeners.emplace();
      auto it = _eventListeners->find(*name);
      if (it != _eventListeners->end()) {
        // The limit is per event name, over all targets and with repeated ones counted: 64 entries
        // are kept and the 65th is refused.
        if (it->second.size() >= kMaxWindowListeners) {
          LMRLOG::NSLog("window: at most " + std::to_string(kMaxWindowListeners) + " listeners of \"" + *name +
                        "\"; the one for \"" + *target + "\" is not added");
          return;
        }
        it->second.push_back(*target);
      } else {
        (*_eventListeners)[*name] = vor::Json::array({*target});
        first = true;
      }
    }
    if (!first) return;
    // Runs after stateMutex_ is released, because the delivery of an event takes the same mutex.
    for (const std::string& note : row->notifications) {
      observe(note, [](KXUI* self, const EventRow* r, const vor::Notification& n) { self->handleWebviewEvent(r, n); },
              row);
    }
    return;
  }
  if (*name != g_lmr_string_back) return;
  rt::Ref<LMRCoreAppFrame> own = JSFrameContext();
  if (!own) return;
  own->keyEventDelegate()->addDelegate(this);
  // On a loaded page the listener counts at once. Before that it is put aside, because
  // handleWebviewLoaded sets the count to zero and only then adds the waiting ones.
  if (own->isLoaded()) {
    addKeyJsListenerCount(*name);
    return;
  }
  std::lock_guard<std::mutex> g(stateMutex_);
  ++backKeyListenersBeforeLoad_;
  addJsBackKeyHandleAfterLoad_ = true;
}

// Takes the same form of arguments. Back listeners are only counted, so their target is not looked
// at; for a web view event the target's entries all go together.
void KXUI::JSWindow_removeEventLisenter(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return;
  std::optional<std::string> name = stringAt(at(&params, 1), 0);
  if (name && *name == g_lmr_string_back) {
    {
      // Withdrawn before the page loaded: it must not be counted when the page loads.
      std::lock_guard<std::mutex> g(stateMutex_);
      if (backKeyListenersBeforeLoad_ > 0) {
        // The flag lasts as long as a listener waits: from 2 to 1 it stays, from 1 to 0 it is
        // cleared, so canHandleKeyEvent no longer claims the key because of it.
        if (--backKeyListenersBeforeLoad_ == 0) addJsBackKeyHandleAfterLoad_ = false;
        return;
      }
    }
    if (keyJsListenerCount(*name)) removeKeyJsListenerCount(*name);
    return;
  }
  std::optional<std::string> target = stringAt(&params, 0);
  if (!name || !target) return;
  std::lock_guard<std::mutex> g(stateMutex_);
  if (!_eventListeners) return;
  auto it = _eventListeners->find(*name);
  if (it == _eventListeners->end()) return;
  // Keeps the others in order: taking a out of [a, b, a] leaves [b].
  vor::Json kept = vor::Json::array();
  for (const vor::Json& id : it->second) {
    if (!(id.is_string() && id.get<std::string>() == *target)) kept.push_back(id);
  }
  // An emptied list stays in the map, so a later listener finds the name there and the
  // notifications are not observed a second time.
  it->second = std::move(kept);
}

// Stores the callback on the target frame under the id of this plugin's own frame, the key by
// which handleWebviewEvent later has it looked up for frame, progress and search events.
void KXUI::JSWindow_setcallbackid(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> callbackId = stringAt(at(&params, 1), 0);
  rt::Ref<LMRCoreAppFrame> target = frameWithId(at(&params, 0));
  const std::string own = JSFrameContextID();
  if (!target || own.empty()) return;
  target->setCallBack(own, callbackId);
}

// Reduces the four forms to a firing id, a frame that holds the callback, the key to it and a
// payload, then leaves the matching of listeners to deliverWebviewEvent.
void KXUI::handleWebviewEvent(const EventRow* row, const vor::Notification& n) {
  using F = EventRow::Form;
  switch (row->form) {
    case F::Frame:
    case F::Progress: {
      rt::Ref<LMRCoreAppFrame> frame;
      std::optional<vor::Json> payload;
      if (row->form == F::Frame) {
        frame = rt::cast<LMRCoreAppFrame>(n.object);
      } else if (auto* pair = rt::cast<NSArray>(n.object.get()); pair && pair->count() >= 2) {
        frame = rt::cast<LMRCoreAppFrame>(pair->objectAtIndex(0));
        auto* progress = rt::cast<NSNumber>(pair->objectAtIndex(1).get());
        if (!progress) return;
        // Scaled to a percentage: 0.25 is sent as 25.
        payload = vor::Json{{"progress", progress->doubleValue() * 100.0}};
      }
      if (!frame) return;
      rt::Ref<LMRAppContext> ctx = appContext();
      // The observers are not bound to a sender, so frames of other applications arrive here too
      // and are dropped.
      if (!ctx || frame->appContext() != ctx) return;
      // Progress rows have no payload function, so the value set above stays.
      if (row->payload) payload = row->payload(*frame, n);
      deliverWebviewEvent(row->name, frame->frameID(), frame.get(), JSFrameContextID(), payload);
      return;
    }
    case F::SearchInput: {
      const vor::Json info = rt::unbox(n.object.get());
      std::optional<std::string> firingId;
      if (info.is_object() && info.contains("NwindowId") && info["NwindowId"].is_string()) {
        firingId = info["NwindowId"].get<std::string>();
      }
      LMRAppWindow* window = appWindow();
      if (!firingId || !window) return;
      // If this is null, the event is still matched against the listeners, but with an empty
      // callback id.
      rt::Ref<LMRCoreAppFrame> firing = window->getFrameByID(*firingId);
      vor::Json payload = vor::Json::object();
      if (row->name == g_lmr_string_searchInputFocusChanged) {
        auto it = info.find("focus");
        // Only the text "true" counts as focus; a boolean or a missing entry gives false.
        payload["focus"] = it != info.end() && it->is_string() && it->get<std::string>() == "true";
      } else if (auto it = info.find("text"); it != info.end() && !it->is_null()) {
        payload["text"] = *it;
      }
      deliverWebviewEvent(row->name, *firingId, firing.get(), JSFrameContextID(), payload);
      return;
    }
    case F::Group: {
      if (!n.userInfo.is_object()) return;
      auto id = n.userInfo.find(g_lmr_string_id);
      if (id == n.userInfo.end() || !id->is_string()) return;
      const std::string groupId = id->get<std::string>();
      vor::Json payload = vor::Json::object();
      if (auto page = n.userInfo.find("page"); page != n.userInfo.end()) payload["selectIndex"] = *page;
      rt::Ref<LMRCoreAppFrame> own = JSFrameContext();
      // The group id is both the firing id and the callback's key, and the callback is looked up
      // on this plugin's own frame.
      deliverWebviewEvent(row->name, groupId, own.get(), groupId, payload);
      return;
    }
  }
}

// Counts the matching listeners under the lock and calls back after releasing it, so a listener
// change made meanwhile is not held up by the callbacks.
void KXUI::deliverWebviewEvent(const std::string& name, const std::string& firingId, const LMRCoreAppFrame* registry,
                               const std::string& callbackKey, const std::optional<vor::Json>& payload) {
  size_t times = 0;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (!_eventListeners) return;
    auto it = _eventListeners->find(name);
    if (it == _eventListeners->end()) return;
    for (const vor::Json& id : it->second) {
      if (id.is_string() && id.get<std::string>() == firingId) ++times;
    }
  }
  if (times == 0) return;
  // No entry: the answer goes to no callback (and so to nobody).
  std::string callbackId = registry ? registry->callBackFor(callbackKey).value_or("") : "";
  vor::Json event = {{"evt", name}};
  if (payload) event["args"] = *payload;
  // One answer for each entry: a target recorded twice gets the event twice, each time with a
  // result object of its own.
  for (size_t i = 0; i < times; ++i) {
    rt::Ref<LMRPluginResult> result = LMRPluginResult::resultWithStatusMessageAsDictionary(1, event);
    // The callback has to survive for the remaining rounds and for later events.
    result->setKeepCallback(true);
    toCallback(callbackId, result.get());
  }
}

// --- the back key ------------------------------------------------------------------------

std::optional<int64_t> KXUI::keyJsListenerCount(const std::string& name) const {
  // No value means there is no entry, which differs from the 0 that resetJsListenerCount leaves.
  std::lock_guard<std::mutex> g(stateMutex_);
  if (!_keyEventCallback) return std::nullopt;
  auto it = _keyEventCallback->find(name);
  if (it == _keyEventCallback->end()) return std::nullopt;
  return it->second;
}

void KXUI::addKeyJsListenerCount(const std::string& name) {
  std::lock_guard<std::mutex> g(stateMutex_);
  if (!_keyEventCallback) _keyEventCallback.emplace();
  // A new name starts at 0, so the first listener makes it 1.
  ++(*_keyEventCallback)[name];
}

// Keeps the entry at 0, where removeKeyJsListenerCount would erase it; a name without an entry
// does not get one.
void KXUI::resetJsListenerCount(const std::string& name) {
  std::lock_guard<std::mutex> g(stateMutex_);
  if (!_keyEventCallback) return;
  auto it = _keyEventCallback->find(name);
  if (it != _keyEventCallback->end()) it->second = 0;
}

void KXUI::removeKeyJsListenerCount(const std::string& name) {
  std::lock_guard<std::mutex> g(stateMutex_);
  if (!_keyEventCallback) return;
  auto it = _keyEventCallback->find(name);
  if (it == _keyEventCallback->end()) return;
  // The last listener takes the entry along, as does one reset to 0, so a count never falls below
  // zero here.
  if (it->second <= 1) {
    _keyEventCallback->erase(it);
  } else {
    --it->second;
  }
}

// A counted listener for the name is enough. Otherwise the answer is the flag set by back
// listeners that were added before the page loaded.
bool KXUI::canHandleKeyEvent(NSString* name) {
  if (!name) return false;
  if (std::optional<int64_t> count = keyJsListenerCount(name->utf8()); count && *count > 0) return true;
  return addJsBackKeyHandleAfterLoad_;
}

bool KXUI::handleKeyEvent(int64_t type, rt::Object* args) {
  (void)args;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    // The map comes into being with the first counted listener, and removing the last one leaves
    // it in place, so later calls go on to the checks below.
    if (!_keyEventCallback) return false;
  }
  if (type != 0) return false;
  rt::Ref<NSString> back = rt::str(g_lmr_string_back);
  if (!canHandleKeyEvent(back.get())) return false;
  rt::Ref<LMRCoreAppFrame> own = JSFrameContext();
  std::string callbackId = own ? own->callBackFor(JSFrameContextID()).value_or("") : "";
  // Sent once however many listeners are counted, unlike web view events, which go out once per
  // entry. The callback is the one this frame holds under its own id.
  toSucessCallback(callbackId,
                   vor::Json{{"evt", g_lmr_string_back}, {"args", {{"keyType", g_lmr_string_backbutton}, {"keyCode", ""}}}},
                   true);
  return true;
}

// Counts from before the load are dropped, then the listeners that waited for it are counted: two
// waiting ones give a count of 2.
void KXUI::handleWebviewLoaded() {
  resetJsListenerCount(g_lmr_string_back);
  int64_t pending;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    // Read and cleared in one step under the lock, so a second load does not count the same
    // listeners again.
    pending = std::exchange(backKeyListenersBeforeLoad_, 0);
    addJsBackKeyHandleAfterLoad_ = false;
  }
  // Has to stay outside the block above, because addKeyJsListenerCount locks the same mutex, which
  // is not recursive.
  for (int64_t i = 0; i < pending; ++i) addKeyJsListenerCount(g_lmr_string_back);
}
