// Title bar and pull-to-refresh (see KXUI.h). The frame reads the page's options from the
// whole parameter list [id, argument array].
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/base/LMRKeys.h"
#include "plugins/ui/KXUI.h"
#include "plugins/ui/KXUIParams.h"
#include "runtime/Boxing.h"

using kxui::at;
using kxui::objectAt;
using kxui::stringAt;

namespace {

// The frame of the list's *id*, or null.
rt::Ref<LMRCoreAppFrame> frameOf(const vor::Json& params, LMRAppWindow* window) {
  // An id that is missing or no string finds no frame, and then the callers below do nothing.
  std::optional<std::string> id = stringAt(&params, 0);
  return id && window ? window->getFrameByIDWithOutClosing(*id) : nullptr;
}

}  // namespace

void KXUI::JSWindow_setTitleNViewSearchInputFocus(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (rt::Ref<LMRCoreAppFrame> f = frameOf(params, appWindow())) f->setTitleNViewSearchInputFocus(params);
}

void KXUI::JSWindow_setTitleNViewSearchInputText(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (rt::Ref<LMRCoreAppFrame> f = frameOf(params, appWindow())) f->setTitleNViewSearchInputText(params);
}

// These five differ only in the number they pass. The switch in titleNViewButtonCom gives each
// number its meaning, so a new operation needs a number here and a case there.
void KXUI::JSWindow_setTitleNViewButtonBadge(rt::Object* p) { titleNViewButtonCom(rt::unbox(p), 1); }
void KXUI::JSWindow_removeTitleNViewButtonBadge(rt::Object* p) { titleNViewButtonCom(rt::unbox(p), 2); }
void KXUI::JSWindow_showTitleNViewButtonRedDot(rt::Object* p) { titleNViewButtonCom(rt::unbox(p), 3); }
void KXUI::JSWindow_hideTitleNViewButtonRedDot(rt::Object* p) { titleNViewButtonCom(rt::unbox(p), 4); }
void KXUI::JSWindow_setTitleNViewButtonStyle(rt::Object* p) { titleNViewButtonCom(rt::unbox(p), 5); }

// Finds the frame once for all the button operations and passes the whole list on. A number
// without a case does nothing.
void KXUI::titleNViewButtonCom(const vor::Json& params, int operation) {
  rt::Ref<LMRCoreAppFrame> f = frameOf(params, appWindow());
  if (!f) return;
  switch (operation) {
    case 1: f->setTitleNViewButtonBadge(params); break;
    case 2: f->removeTitleNViewButtonBadge(params); break;
    case 3: f->showTitleNViewButtonRedDot(params); break;
    case 4: f->hideTitleNViewButtonRedDot(params); break;
    case 5: f->setTitleNViewButtonStyle(params); break;
    default: break;
  }
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getTitleNViewSearchInputText(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> f = frameOf(params, appWindow());
  // With no frame there is no result object at all, which is not the same as an empty text.
  if (!f) return nullptr;
  return LMRPluginResult::resultWithString(f->getTitleNViewSearchInputText(params));
}

void KXUI::JSWindow_setPullToRefresh(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> id = stringAt(&params, 0);
  if (!id) return;
  const vor::Json* args = at(&params, 1);
  std::optional<vor::Json> style = objectAt(args, 0);
  std::optional<std::string> callbackId = stringAt(args, 1);
  rt::Ref<LMRCoreAppFrame> f = frameOf(params, appWindow());
  if (!f) return;
  // A call without a callback still sets the style, and a callback stored earlier for this id
  // stays in the table.
  if (callbackId) {
    bool first = false;
    {
      // The table is made on the first use and holds one callback per frame id: a call with "a"
      // and then one with "b" for the same frame leaves only "b".
      std::lock_guard<std::mutex> g(stateMutex_);
      if (!m_pRefeshCBTrack) {
        m_pRefeshCBTrack.emplace();
        first = true;
      }
      (*m_pRefeshCBTrack)[*id] = vor::Json::array({*callbackId});
    }
    if (first) {
      // Only the call that made the table gets here, so the handler is registered once however
      // many frames use it. JSWindowRefreshEnd finds out from the notification which frame is
      // meant.
      observe(LMRCoreAppFrameRefreshTableHeaderEndNotificationKey,
              [](KXUI* self, const EventRow*, const vor::Notification& n) { self->JSWindowRefreshEnd(n); }, nullptr);
    }
  }
  // Comes after the callback is stored, so a refresh that ends at once already finds it. A missing
  // style is passed on as nullopt.
  f->setPullToRefresh(style);
}

void KXUI::JSWindow_beginPullToRefresh(rt::Object* boxed) {
  if (rt::Ref<LMRCoreAppFrame> f = frameOf(rt::unbox(boxed), appWindow())) f->beginPullToRefresh(nullptr);
}

void KXUI::JSWindow_endPullToRefresh(rt::Object* boxed) {
  if (rt::Ref<LMRCoreAppFrame> f = frameOf(rt::unbox(boxed), appWindow())) f->endPullToRefresh(nullptr);
}

void KXUI::JSWindowRefreshEnd(const vor::Notification& n) {
  // The notification's object must be a frame, since its id is the key into the table.
  auto* frame = rt::cast<LMRCoreAppFrame>(n.object.get());
  if (!frame) return;
  vor::Json callbacks;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (!m_pRefeshCBTrack) return;
    auto it = m_pRefeshCBTrack->find(frame->frameID());
    if (it == m_pRefeshCBTrack->end()) return;
    // Copied so that the callbacks run without the lock. The mutex is not recursive, and a
    // callback leading back into setPullToRefresh would otherwise block on it.
    callbacks = it->second;
  }
  for (const vor::Json& cb : callbacks) {
    if (!cb.is_string()) continue;
    rt::Ref<LMRPluginResult> result = LMRPluginResult::resultWithStatus(1);
    // The id stays in the table and is used again at the next refresh, so the page has to keep its
    // callback after this answer.
    result->setKeepCallback(true);
    toCallback(cb.get<std::string>(), result.get());
  }
}
