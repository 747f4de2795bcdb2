/*
 * Turns calls from pages into calls on registered methods. A dispatcher reads the kind and action
 * from the argument array, builds a selector name, and sends the boxed parameters only if a
 * registered method has both that name and the expected shape. In execMethod, any other kind goes
 * to a native view kept by id, whose action is looked up along its class chain. The view map
 * belongs to one plugin and is guarded by stateMutex_, while the view action table is shared by
 * the whole process under its own mutex. Both locks are released before a view's action runs. Ends
 * of animations travel the other way, as answers on the callback id carried in the animation's
 * context.
 */
#include "plugins/ui/KXUI.h"
#include "plugins/ui/KXUIParams.h"

#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/base/LMRKeys.h"
#include "platform/foundation/NotificationCenter.h"
#include "runtime/Boxing.h"
#include "runtime/Method.h"
#include "runtime/NSString.h"
#include "runtime/Send.h"

// A method left out of this list cannot be reached by a page, because pageMethod searches
// registered selectors only. The string is what gets matched, so its prefix and its trailing colon
// must fit what the dispatchers build: action "show" is looked up as "JSWindow_show:". Spellings
// such as "removeEventLisenter" are therefore part of what pages call and cannot be corrected on
// one side alone.
RT_DEFINE(KXUI, KXPlugin, [](auto& b) {
  b.template method<&KXUI::execMethod>("execMethod:")
      .template method<&KXUI::syncExecMethod>("syncExecMethod:")
      .template method<&KXUI::NViewsyncExecMethod>("NViewsyncExecMethod:")
      .template method<&KXUI::JSWindow_NWindow>("JSWindow_NWindow:")
      .template method<&KXUI::JSWindow_show>("JSWindow_show:")
      .template method<&KXUI::JSWindow_showBehind>("JSWindow_showBehind:")
      .template method<&KXUI::JSWindow_setVisible>("JSWindow_setVisible:")
      .template method<&KXUI::JSWindow_hide>("JSWindow_hide:")
      .template method<&KXUI::JSWindow_close>("JSWindow_close:")
      .template method<&KXUI::JSWindow_Sync_isVisible>("JSWindow_Sync_isVisible:")
      .template method<&KXUI::JSWindow_Sync_enumWindow>("JSWindow_Sync_enumWindow:")
      .template method<&KXUI::JSWindow_Sync_getTopWebview>("JSWindow_Sync_getTopWebview:")
      .template method<&KXUI::JSWindow_Sync_getLaunchWebview>("JSWindow_Sync_getLaunchWebview:")
      .template method<&KXUI::JSWindow_Sync_getSecondWebview>("JSWindow_Sync_getSecondWebview:")
      .template method<&KXUI::JSWindow_Sync_currentWebview>("JSWindow_Sync_currentWebview:")
      .template method<&KXUI::JSWindow_Sync_getSelfWindow>("JSWindow_Sync_getSelfWindow:")
      .template method<&KXUI::JSWindow_Sync_getOption>("JSWindow_Sync_getOption:")
      .template method<&KXUI::JSWindow_Sync_getUrl>("JSWindow_Sync_getUrl:")
      .template method<&KXUI::JSWindow_Sync_getTitle>("JSWindow_Sync_getTitle:")
      .template method<&KXUI::JSWindow_Sync_findWindowByName>("JSWindow_Sync_findWindowByName:")
      .template method<&KXUI::JSWindow_Sync_opener>("JSWindow_Sync_opener:")
      .template method<&KXUI::JSWindow_Sync_opened>("JSWindow_Sync_opened:")
      .template method<&KXUI::JSWindow_Sync_parent>("JSWindow_Sync_parent:")
      .template method<&KXUI::JSWindow_Sync_children>("JSWindow_Sync_children:")
      .template method<&KXUI::JSWindow_Sync_getSubNViews>("JSWindow_Sync_getSubNViews:")
      .template method<&KXUI::JSWindow_addEventListener>("JSWindow_addEventListener:")
      .template method<&KXUI::JSWindow_removeEventLisenter>("JSWindow_removeEventLisenter:")
      .template method<&KXUI::JSWindow_setcallbackid>("JSWindow_setcallbackid:")
      .template method<&KXUI::JSWindow_createView>("JSWindow_createView:")
      .template method<&KXUI::JSWindow_append>("JSWindow_append:")
      .template method<&KXUI::JSWindow_remove>("JSWindow_remove:")
      .template method<&KXUI::JSWindow_appendNativeView>("JSWindow_appendNativeView:")
      .template method<&KXUI::JSWindow_removeNativeView>("JSWindow_removeNativeView:")
      .template method<&KXUI::JSWindow_removeFromParent>("JSWindow_removeFromParent:")
      .template method<&KXUI::JSWindow_updateSubNViews>("JSWindow_updateSubNViews:")
      .template method<&KXUI::JSWindow_setTitleNViewSearchInputFocus>("JSWindow_setTitleNViewSearchInputFocus:")
      .template method<&KXUI::JSWindow_setTitleNViewSearchInputText>("JSWindow_setTitleNViewSearchInputText:")
      .template method<&KXUI::JSWindow_setTitleNViewButtonBadge>("JSWindow_setTitleNViewButtonBadge:")
      .template method<&KXUI::JSWindow_removeTitleNViewButtonBadge>("JSWindow_removeTitleNViewButtonBadge:")
      .template method<&KXUI::JSWindow_showTitleNViewButtonRedDot>("JSWindow_showTitleNViewButtonRedDot:")
      .template method<&KXUI::JSWindow_hideTitleNViewButtonRedDot>("JSWindow_hideTitleNViewButtonRedDot:")
      .template method<&KXUI::JSWindow_setTitleNViewButtonStyle>("JSWindow_setTitleNViewButtonStyle:")
      .template method<&KXUI::JSWindow_setPullToRefresh>("JSWindow_setPullToRefresh:")
      .template method<&KXUI::JSWindow_beginPullToRefresh>("JSWindow_beginPullToRefresh:")
      .template method<&KXUI::JSWindow_endPullToRefresh>("JSWindow_endPullToRefresh:")
      .template method<&KXUI::JSWindow_Sync_getTitleNViewSearchInputText>("JSWindow_Sync_getTitleNViewSearchInputText:")
      .template method<&KXUI::JSWindow_findViewById>("JSWindow_findViewById:")
      .template method<&KXUI::JSWindow_setOption>("JSWindow_setOption:")
      .template method<&KXUI::JSWindow_setSoftinputTemporary>("JSWindow_setSoftinputTemporary:")
      .template method<&KXUI::JSWindow_setCssText>("JSWindow_setCssText:")
      .template method<&KXUI::JSWindow_setCssFile>("JSWindow_setCssFile:")
      .template method<&KXUI::JSWindow_appendPreloadJsFile>("JSWindow_appendPreloadJsFile:")
      .template method<&KXUI::JSWindow_setPreloadJsFile>("JSWindow_setPreloadJsFile:")
      .template method<&KXUI::JSWindow_clear>("JSWindow_clear:")
      .template method<&KXUI::JSWindow_setContentVisible>("JSWindow_setContentVisible:")
      .template method<&KXUI::JSWindow_setBounce>("JSWindow_setBounce:")
      .template method<&KXUI::JSWindow_resetBounce>("JSWindow_resetBounce:")
      .template method<&KXUI::JSWindow_setFavoriteOptions>("JSWindow_setFavoriteOptions:")
      .template method<&KXUI::JSWindow_setShareOptions>("JSWindow_setShareOptions:")
      .template method<&KXUI::JSWindow_getFavoriteOptions>("JSWindow_getFavoriteOptions:")
      .template method<&KXUI::JSWindow_getShareOptions>("JSWindow_getShareOptions:")
      .template method<&KXUI::JSWindow_checkRenderedContent>("JSWindow_checkRenderedContent:")
      .template method<&KXUI::JSWindow_Sync_getSafeAreaInsets>("JSWindow_Sync_getSafeAreaInsets:")
      .template method<&KXUI::JSWindow_Sync_isFullScreen>("JSWindow_Sync_isFullScreen:")
      .template method<&KXUI::JSWindow_Sync_needTouchEvent>("JSWindow_Sync_needTouchEvent:")
      .template method<&KXUI::JSWindow_createGroup>("JSWindow_createGroup:")
      .template method<&KXUI::JSWindow_setSelectIndex>("JSWindow_setSelectIndex:")
      .template method<&KXUI::JSWindow_drag>("JSWindow_drag:")
      .template method<&KXUI::JSWindow_startAnimation>("JSWindow_startAnimation:")
      .template method<&KXUI::drag_view>("drag_view:doAction:")
      .template method<&KXUI::JSWindow_load>("JSWindow_load:")
      .template method<&KXUI::JSWindow_loadData>("JSWindow_loadData:")
      .template method<&KXUI::JSWindow_reload>("JSWindow_reload:")
      .template method<&KXUI::JSWindow_stop>("JSWindow_stop:")
      .template method<&KXUI::JSWindow_back>("JSWindow_back:")
      .template method<&KXUI::JSWindow_forward>("JSWindow_forward:")
      .template method<&KXUI::JSWindow_canBack>("JSWindow_canBack:")
      .template method<&KXUI::JSWindow_canForward>("JSWindow_canForward:")
      .template method<&KXUI::JSWindow_getMetrics>("JSWindow_getMetrics:")
      .template method<&KXUI::JSWindow_overrideUrlLoading>("JSWindow_overrideUrlLoading:")
      .template method<&KXUI::JSWindow_overrideResourceRequest>("JSWindow_overrideResourceRequest:")
      .template method<&KXUI::JSWindow_test>("JSWindow_test:")
      .template method<&KXUI::JSWindow_Sync_getDisplayWebview>("JSWindow_Sync_getDisplayWebview:")
      .template method<&KXUI::JSWindow_evalJS>("JSWindow_evalJS:")
      .template method<&KXUI::JSWindow_Sync_evalJSSync>("JSWindow_Sync_evalJSSync:")
      .template method<&KXUI::JSWindow_postMessageToYonNView>("JSWindow_postMessageToYonNView:")
      .template method<&KXUI::JSWindow_Sync___callNativeModuleSync>("JSWindow_Sync___callNativeModuleSync:")
      // The key-event delegate calls of the core.
      .template method<&KXUI::canHandleKeyEvent>("canHandleKeyEvent:")
      .template method<&KXUI::handleKeyEvent>("handleKeyEvent:withArgs:")
      .template method<&KXUI::handleWebviewLoaded>("handleWebviewLoaded");
})

using kxui::at;
using kxui::stringAt;

namespace {

// A missing kind is not an own kind. execMethod then tries the native view path, while
// syncExecMethod gives up at once.
bool isOwnKind(const std::optional<std::string>& kind) {
  return kind && (*kind == "UI" || *kind == "NWindow" || *kind == "WebviewGroup");
}

// The plugin's page method for `selector` with the given shape ("v@:@" asynchronous,
// "@@:@" synchronous); never interns a page-given name.
const rt::Method* pageMethod(const rt::Object* self, const std::string& selector, char result) {
  rt::SEL sel = rt::selIfKnown(selector);
  if (!sel) return nullptr;
  const rt::Method* m = rt::findMethod(self->isa(), sel);
  if (!m) return nullptr;
  // Type strings can carry stack offsets between the codes, so digits are dropped before
  // comparing: "v24@0:8@16" becomes "v@:@".
  std::string bare;
  for (char c : std::string(m->types)) {
    if (c < '0' || c > '9') bare += c;
  }
  // The shape has to match because the dispatchers send with a fixed signature, and a method of
  // another shape would be called with the wrong result type or arguments. For example, action
  // "Sync_getUrl" given to execMethod builds "JSWindow_Sync_getUrl:", which exists but returns an
  // object, so the 'v' test refuses it.
  return bare == std::string(1, result) + "@:@" ? m : nullptr;
}

// Page actions of native views, keyed by class and action name. Every access to the table must
// hold the mutex, since registration may come from any thread while execMethod is reading.
struct ViewMethods {
  std::mutex mutex;
  std::map<std::pair<rt::ClassInfo*, std::string>, KXUI::ViewPageMethod> table;
};
// A function-local static is built on first use, and only once even with several threads.
// Registration can therefore run during static initialization of another source file without
// depending on the order of initialization.
ViewMethods& viewMethods() {
  static ViewMethods v;
  return v;
}

}  // namespace

// The animation tracker and the notification center both know this object by its bare address, so
// it is withdrawn from both before its members are destroyed. The whole name list is walked,
// whichever events pages actually listened to.
KXUI::~KXUI() {
  LMRCoreAnimation::Instance()->unTrackDelegate(this);
  auto& center = vor::NotificationCenter::defaultCenter();
  for (const char* name : observedNotificationNames()) center.removeObserver(this, name);
  std::lock_guard<std::mutex> g(stateMutex_);
  m_pWindowAppendView.reset();
  m_pRefeshCBTrack.reset();
}

// Literals, not strings: a plugin released by a static destructor at exit still reads it.
std::span<const char* const> KXUI::observedNotificationNames() {
  // Static storage is required because the returned span only points at the array. A notification
  // that the plugin starts to observe must also be added here, or the destructor will not remove
  // that observation.
  static constexpr const char* names[] = {
      LMRCoreAppFrameWillLoadNotificationKey,
      LMRCoreAppFrameDidLoadNotificationKey,
      LMRCoreAppFrameLoadFailedNotificationKey,
      LMRCoreAppFrameTitleUpdaedNotificationKey,
      LMRCoreAppFrameProgressChangeNotificationKey,
      LMRCoreAppFrameDidCloseNotificationKey,
      LMRCoreAppFrameShowNotificationKey,
      LMRCoreAppFrameHideNotificationKey,
      LMRCoreAppFramePopGestureStartNotificationKey,
      LMRCoreAppFramePopGestureMoveNotificationKey,
      LMRCoreAppFramePopGestureEndNotificationKey,
      LMRCoreAppFrameMaskClickNotificationKey,
      LMRCoreAppFrameRecoveryEventName,
      LMRCoreAppFrameSlideBounceNotificationKey,
      H5CoreWebviewGroupSelectchanged,
      LMRCoreAppFrameRenderedNotificationKey,
      LMRCoreAppFrameRenderingNotificationKey,
      LMRCoreAppFrameResizeNotificationKey,
      LMRCoreAppFrameTitleNViewSearchInputChangedNotificationKey,
      LMRCoreAppFrameTitleNViewSearchInputConfirmedNotificationKey,
      LMRCoreAppFrameTitleNViewSearchInputClickedNotificationKey,
      LMRCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey,
      LMRCoreAppFrameOverrideUrlLoadingNotificationKey,
      LMRCoreAppFrameRefreshTableHeaderEndNotificationKey,
  };
  return names;
}

// Returns true once a method has been called, which says nothing about whether the action
// succeeded. False means that no call was made.
bool KXUI::execMethod(KXMethod* method) {
  if (!method || !method->arguments()) return false;
  const vor::Json* args = &*method->arguments();
  std::optional<std::string> kind = stringAt(args, 0);
  std::optional<std::string> action = stringAt(args, 1);
  if (!action) return false;
  const vor::Json* params = at(args, 2);
  if (isOwnKind(kind)) {
    const rt::Method* m = pageMethod(this, "JSWindow_" + *action + ":", 'v');
    if (!m) return false;
    // Missing parameters do not stop the call: the method is sent a null argument and has to cope
    // with it. The local reference keeps the boxed value alive until the send returns.
    rt::Ref<rt::Object> boxed = params ? rt::box(*params) : nullptr;
    rt::send<void>(this, m->sel, boxed.get());
    return true;
  }
  std::optional<std::string> viewId = stringAt(params, 0);
  if (!viewId) return false;
  // This reference keeps the view alive after the lock is dropped. The lock must not be held
  // during the call below, since an action that led back to addWindowAppendView would lock the
  // same non-recursive mutex twice.
  rt::Ref<UIView> view;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    // The map does not exist until the first view is added.
    if (!m_pWindowAppendView) return false;
    auto it = m_pWindowAppendView->find(*viewId);
    if (it == m_pWindowAppendView->end()) return false;
    view = it->second;
  }
  ViewPageMethod fn;
  {
    auto& vm = viewMethods();
    std::lock_guard<std::mutex> g(vm.mutex);
    // The search starts at the view's own class and climbs, so the nearest registration wins. With
    // "draw" registered for both UIView and a subclass, a view of the subclass runs its own
    // version, and a view of another subclass without one falls back to UIView's. An empty
    // function counts as not registered and the climb goes on.
    for (rt::ClassInfo* c = view->isa(); c && !fn; c = c->superclass()) {
      auto it = vm.table.find({c, *action});
      // The function is copied out, so it can run unlocked and stays valid even if the entry is
      // replaced meanwhile.
      if (it != vm.table.end()) fn = it->second;
    }
  }
  // Calling an empty std::function would throw.
  if (!fn) return false;
  fn(view.get(), at(params, 1));
  return true;
}

// Only the plugin's own kinds are served here; native views have no synchronous path. A null
// answer can mean that nothing matched or that the method itself returned null, and the caller
// cannot tell which.
rt::Ref<rt::Object> KXUI::syncExecMethod(KXMethod* method) {
  if (!method || !method->arguments()) return nullptr;
  const vor::Json* args = &*method->arguments();
  std::optional<std::string> action = stringAt(args, 1);
  if (!isOwnKind(stringAt(args, 0)) || !action) return nullptr;
  // Action "getUrl" becomes "JSWindow_Sync_getUrl:". The fixed prefix keeps methods registered
  // without "Sync_" out of reach of this dispatcher.
  const rt::Method* m = pageMethod(this, "JSWindow_Sync_" + *action + ":", '@');
  if (!m) return nullptr;
  const vor::Json* params = at(args, 2);
  rt::Ref<rt::Object> boxed = params ? rt::box(*params) : nullptr;
  return rt::send<rt::Ref<rt::Object>>(this, m->sel, boxed.get());
}

// Here the caller supplies the complete selector, colon included, and the first two elements are
// not looked at. Object-returning methods without "Sync_" in their name, such as
// "JSWindow_findViewById:", can therefore be reached this way, though not through syncExecMethod.
rt::Ref<rt::Object> KXUI::NViewsyncExecMethod(KXMethod* method) {
  if (!method || !method->arguments()) return nullptr;
  const vor::Json* args = &*method->arguments();
  std::optional<std::string> name = stringAt(args, 2);
  // rfind with position 0 tests only the start of the string. The prefix keeps out other
  // registered methods that return an object, such as "syncExecMethod:", which expects a KXMethod
  // and not a boxed value.
  if (!name || name->rfind("JSWindow_", 0) != 0) return nullptr;
  const rt::Method* m = pageMethod(this, *name, '@');
  if (!m) return nullptr;
  const vor::Json* argument = at(args, 3);
  rt::Ref<rt::Object> boxed = argument ? rt::box(*argument) : nullptr;
  return rt::send<rt::Ref<rt::Object>>(this, m->sel, boxed.get());
}

std::optional<std::string> KXUI::getViewInstance(const std::string& type) const {
  if (type.empty()) return std::nullopt;
  // The reference is held to the end of the function because info is a bare pointer obtained
  // through the context.
  rt::Ref<LMRAppContext> ctx = appContext();
  if (!ctx) return std::nullopt;
  LMRFeatureInfo* info = ctx->featureList()->getPuginInfo("UI");
  if (!info || !info->extends().is_object()) return std::nullopt;
  auto it = info->extends().find(type);
  if (it == info->extends().end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Note the naming: "uuid" holds the web view's id, while "id" holds the name. For id "w1" with no
// name and no extras the result has "uuid" "w1", a null "id" and an empty extras object, so the
// three keys are present whenever there is an id.
vor::Json KXUI::warp(const std::optional<std::string>& webviewId, const std::optional<std::string>& name,
                     const vor::Json* extras) {
  if (!webviewId) return vor::Json::object();
  vor::Json out = vor::Json::object();
  out["uuid"] = *webviewId;
  out["id"] = name ? vor::Json(*name) : vor::Json(nullptr);
  out[g_lmr_string_extras] = extras && extras->is_object() ? *extras : vor::Json::object();
  return out;
}

vor::Json KXUI::warp(const LMRCoreAppFrame* frame) {
  if (!frame) return vor::Json::object();
  vor::Json extras = frame->userData();
  std::optional<std::string> name;
  // An empty view name is treated as no name, so the page sees null and not an empty string.
  if (!frame->viewName().empty()) name = frame->viewName();
  return warp(frame->frameID(), name, &extras);
}

void KXUI::onAppFrameWillClose(LMRCoreAppFrame* frame) {
  // Only our own frame ends our use.
  if (!frame || frame->frameID() != JSFrameContextID()) return;
  // From here on, helpers that start from appContext(), such as appWindow and frameWithId, take
  // their null branch. The id comparison above has to come first, as it needs the frame context
  // that is cleared here.
  setJSFrameContext(nullptr);
  setAppContext(nullptr);
}

// Registering the same class and action again replaces the earlier function for all plugin
// instances. Entries are not removed when a plugin is destroyed.
void KXUI::registerViewPageMethod(rt::ClassInfo* cls, const std::string& action, ViewPageMethod method) {
  auto& vm = viewMethods();
  std::lock_guard<std::mutex> g(vm.mutex);
  vm.table[{cls, action}] = std::move(method);
}

// A null view is ignored, and a view added under an id already in use replaces the earlier one.
void KXUI::addWindowAppendView(const std::string& viewUUID, UIView* view) {
  if (!view) return;
  std::lock_guard<std::mutex> g(stateMutex_);
  // emplace runs only when there is no map yet; on an existing one it would discard the views
  // already held.
  if (!m_pWindowAppendView) m_pWindowAppendView.emplace();
  (*m_pWindowAppendView)[viewUUID] = view;
}

// The pointer is borrowed. The local reference to the context ends on return, so callers should
// use the window at once and not store it.
LMRAppWindow* KXUI::appWindow() const {
  rt::Ref<LMRAppContext> ctx = appContext();
  return ctx ? ctx->appWindow() : nullptr;
}

rt::Ref<LMRCoreAppFrame> KXUI::frameWithId(const vor::Json* id) const {
  if (!id || !id->is_string()) return nullptr;
  rt::Ref<LMRAppContext> ctx = appContext();
  return ctx ? ctx->appWindow()->getFrameByIDWithOutClosing(id->get<std::string>()) : nullptr;
}

// The context is the page's callback id as a JSON string; anything else, or an empty string, means
// nobody is waiting. An animation that was cut short is answered just like one that ran to its
// end, because finished is not consulted.
void KXUI::animationDidEnd(rt::Object* animation, bool finished, const vor::Json& context) {
  (void)animation;
  (void)finished;
  if (!context.is_string() || context.get<std::string>().empty()) return;
  rt::Ref<LMRPluginResult> result = LMRPluginResult::resultWithStatus(1);
  toCallback(context.get<std::string>(), result.get());
}

void KXUI::webViewAnimationDidEnd(const std::optional<std::string>& webviewId,
                                  const std::optional<std::string>& viewUUID, bool finished,
                                  const vor::Json& context) {
  (void)finished;
  if (!context.is_string() || context.get<std::string>().empty()) return;
  // Missing ids are sent as empty strings, so the payload keeps the same structure: web view "w1"
  // without a view id gives "w1" as the id and an empty uuid inside the target.
  vor::Json payload = {{g_lmr_string_id, webviewId.value_or("")},
                       {g_lmr_string_target, {{g_lmr_string_uuid, viewUUID.value_or("")}}}};
  toSucessCallback(context.get<std::string>(), payload, true);
}
