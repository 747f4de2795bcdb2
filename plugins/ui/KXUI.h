// The window plugin (feature "UI"): pages open, show, hide and close web views and ask
// about them. Page calls come through three dispatchers:
//
//   execMethod:          [kind, action, parameter list]   asynchronous, main thread
//   syncExecMethod:      [kind, action, parameter list]   synchronous, page thread
//   NViewsyncExecMethod: [-, -, "JSWindow_<name>:", argument]  synchronous, page thread
//
// Kinds "UI", "NWindow" and "WebviewGroup" reach the plugin's own actions, found by
// selector among the methods this class registers: "JSWindow_<action>:" (returns
// nothing) for execMethod:, "JSWindow_Sync_<action>:" (returns the result) for the
// other two; the registration is exactly the page vocabulary. Any other kind addresses
// a native view the plugin holds (element 0 of the parameter list is its id), which
// runs the page method of that name its class registered (`registerViewPageMethod`)
// with element 1; nothing else of a view is reachable. Nothing found: NO / no value,
// and no answer to the page.
//
// A parameter list is [target web view id, argument array] for most actions; an
// element of the wrong type or past the end counts as absent.
//
// Threads: asynchronous actions and the animation ends on the main thread; synchronous
// actions on the page thread, reading the window manager and frames through their
// locked state. The plugin's dictionaries are locked. The plugin is the window
// manager's animation delegate (tracked while it lives).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/views/KXNativeView.h"
#include "core/engine/KXPlugin.h"
#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAnimation.h"
#include "core/web/LMRCoreAppFrame.h"
#include "platform/foundation/NotificationCenter.h"
#include "runtime/Json.h"

class LMRAppWindow;
class NSString;

class KXUI : public KXPlugin, public LMRCoreAnimationDelegate {
  RT_DECLARE(KXUI)

  KXUI() = default;
  ~KXUI() override;

  // --- dispatchers --------------------------------------------------------------------
  bool execMethod(KXMethod* method);
  rt::Ref<rt::Object> syncExecMethod(KXMethod* method);
  rt::Ref<rt::Object> NViewsyncExecMethod(KXMethod* method);

  // The class name configured for a native view type in the "UI" feature's "extends"
  // table, or nothing.
  std::optional<std::string> getViewInstance(const std::string& type) const;
  // The web view descriptor {"uuid", "id" (null without a name), extras ({} unless a
  // dictionary)}; {} without an id.
  static vor::Json warp(const std::optional<std::string>& webviewId, const std::optional<std::string>& name,
                        const vor::Json* extras);
  static vor::Json warp(const LMRCoreAppFrame* frame);

  // Only the plugin's own frame ends its use of frame and application.
  void onAppFrameWillClose(LMRCoreAppFrame* frame) override;

  // --- page methods of native view classes ----------------------------------------------
  using ViewPageMethod = std::function<void(UIView* view, const vor::Json* argument)>;
  // Registers `action` for views of `cls` and its subclasses (any thread).
  static void registerViewPageMethod(rt::ClassInfo* cls, const std::string& action, ViewPageMethod method);
  // A native view the page may address by `viewUUID` (kept until the plugin goes).
  void addWindowAppendView(const std::string& viewUUID, UIView* view);

  // --- creation and visibility (main thread) --------------------------------------------
  void JSWindow_NWindow(rt::Object* params);
  // Also used by group creation: the new web view, or null.
  rt::Ref<LMRCoreAppFrame> __JSWindow_NWindow(const vor::Json& params, bool immediatelyLoad);
  void JSWindow_show(rt::Object* params);
  void JSWindow_showBehind(rt::Object* params);
  void JSWindow_setVisible(rt::Object* params);
  void JSWindow_hide(rt::Object* params);
  void JSWindow_close(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_isVisible(rt::Object* params);
  // The native view the extras name under `key` ({"__uuid__": id}), or null.
  rt::Ref<KXNativeView> getNativeViewInExtras(const vor::Json* extras, const std::string& key);

  // --- queries (page thread) -----------------------------------------------------------
  rt::Ref<rt::Object> JSWindow_Sync_enumWindow(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_getTopWebview(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_getLaunchWebview(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_getSecondWebview(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_currentWebview(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_getSelfWindow(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_getOption(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_getUrl(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_getTitle(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_findWindowByName(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_opener(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_opened(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_parent(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_children(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_getSubNViews(rt::Object* params);

  // --- web view events (main thread) ---------------------------------------------------
  // A page listens to an event of any web view: [target id, [event name]]. Events come
  // as kept answers {"evt", "args"} on the callback the firing web view's registry
  // holds for the listener's web view ("setcallbackid" names it). The back key ("back")
  // is the listener's own web view's. Observation of an event's notifications starts
  // with its first registration and lasts as long as the plugin.
  void JSWindow_addEventListener(rt::Object* params);
  void JSWindow_removeEventLisenter(rt::Object* params);
  void JSWindow_setcallbackid(rt::Object* params);
  // Key-event delegate of the own web view (the core asks in this order).
  bool canHandleKeyEvent(NSString* name);
  bool handleKeyEvent(int64_t type, rt::Object* args);
  void handleWebviewLoaded();
  void addKeyJsListenerCount(const std::string& name);
  void resetJsListenerCount(const std::string& name);
  void removeKeyJsListenerCount(const std::string& name);
  // The listener count of a key event, when one is held.
  std::optional<int64_t> keyJsListenerCount(const std::string& name) const;
  // Page event name -> the notifications that stand for it.
  static const std::vector<std::pair<std::string, std::vector<std::string>>>& webviewEventTable();
  // A row of that table with its delivery form (KXUI+Events.cpp).
  struct EventRow;

  // --- native views in web views (main thread; findViewById on the page thread) ------
  void JSWindow_createView(rt::Object* params);
  void JSWindow_append(rt::Object* params);
  void JSWindow_remove(rt::Object* params);
  void JSWindow_appendNativeView(rt::Object* params);
  void JSWindow_removeNativeView(rt::Object* params);
  void JSWindow_removeFromParent(rt::Object* params);
  void JSWindow_updateSubNViews(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_findViewById(rt::Object* params);
  // The view the native view plugin ("NativeObj") has under `viewId` (by native id,
  // then by page id), or null.
  rt::Ref<UIView> __getNativeView(const std::string& viewId);

  // --- title bar and pull-to-refresh (main thread; the query on the page thread) -----
  void JSWindow_setTitleNViewSearchInputFocus(rt::Object* params);
  void JSWindow_setTitleNViewSearchInputText(rt::Object* params);
  void JSWindow_setTitleNViewButtonBadge(rt::Object* params);
  void JSWindow_removeTitleNViewButtonBadge(rt::Object* params);
  void JSWindow_showTitleNViewButtonRedDot(rt::Object* params);
  void JSWindow_hideTitleNViewButtonRedDot(rt::Object* params);
  void JSWindow_setTitleNViewButtonStyle(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_getTitleNViewSearchInputText(rt::Object* params);
  // Operation 1 badge, 2 remove badge, 3 red dot, 4 no red dot, 5 style; others nothing.
  void titleNViewButtonCom(const vor::Json& params, int operation);
  // [id, [style, callback id]]: the callback is answered (status 1, kept) at each pull.
  void JSWindow_setPullToRefresh(rt::Object* params);
  void JSWindow_beginPullToRefresh(rt::Object* params);
  void JSWindow_endPullToRefresh(rt::Object* params);

  // --- groups, drags and paired animations (main thread) ------------------------------
  // [group id, [members, styles, callback id]]: each member ([id, [url, styles, ...]] as
  // for NWindow, in any run mode) is created without loading; failures are left out.
  // The callback is registered in the calling web view's registry under the group id.
  void JSWindow_createGroup(rt::Object* params);
  // [group id, [index]]: an integer index selects that member.
  void JSWindow_setSelectIndex(rt::Object* params);
  // [id, [options, bound web view, triggering web view, callback id]] to the window.
  void JSWindow_drag(rt::Object* params);
  // [_, [options, follower options, _, callback id]]: the callback hears the end
  // {"id", "target": {"uuid"}} (kept).
  void JSWindow_startAnimation(rt::Object* params);
  // The window's end of a drag: a web view is shown (2), hidden (3) or closed (4)
  // without animation; a view that handles its own drag end is told so.
  void drag_view(rt::Object* view, int64_t action);

  // --- options and styles (main thread; the queries on the page thread) ----------------
  // [id, [styles]]: merged into the web view's styles; a child web view is re-attached
  // (replacing its place when the styles hold "position" or "dock") and its parent laid
  // out when the layout changed; a top-level one is laid out in the content view.
  void JSWindow_setOption(rt::Object* params);
  void JSWindow_setSoftinputTemporary(rt::Object* params);
  void JSWindow_setCssText(rt::Object* params);
  // Paths are the application's own pages; other paths and remote addresses are refused.
  void JSWindow_setCssFile(rt::Object* params);
  void JSWindow_appendPreloadJsFile(rt::Object* params);
  void JSWindow_setPreloadJsFile(rt::Object* params);
  void JSWindow_clear(rt::Object* params);
  // [id, [visible]]: shows or hides only the page's view inside the web view.
  void JSWindow_setContentVisible(rt::Object* params);
  void JSWindow_setBounce(rt::Object* params);
  void JSWindow_resetBounce(rt::Object* params);
  // Streamed applications only: [id, [options]] keeps a copy (a non-dictionary clears).
  void JSWindow_setFavoriteOptions(rt::Object* params);
  void JSWindow_setShareOptions(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_getFavoriteOptions(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_getShareOptions(rt::Object* params);
  // [_, [id, callback, {"type"}]]: {"rendered": whether the page drew anything but
  // white}; -99 for an unknown web view.
  void JSWindow_checkRenderedContent(rt::Object* params);
  // The measures read the window on the main thread (the page thread waits for it).
  rt::Ref<rt::Object> JSWindow_Sync_getSafeAreaInsets(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_isFullScreen(rt::Object* params);
  rt::Ref<rt::Object> JSWindow_Sync_needTouchEvent(rt::Object* params);
  // The safe-area answer: device insets for the orientation (1, 2 portrait; 3, 4
  // landscape) from the window's insets, and how far `rectInWindow` reaches beyond the
  // safe rectangle of `screen`; each value a 32-bit float.
  static vor::Json safeAreaAnswer(int64_t orientation, UIEdgeInsets window, bool padWithStatusbarInTitle,
                                  const std::optional<CGRect>& rectInWindow, CGRect screen);

  // --- loading and navigation (main thread; getDisplayWebview on the page thread) -------
  // [id, [address, base, headers]]: the load is stopped, then the address loads with the
  // base's folder as base.
  void JSWindow_load(rt::Object* params);
  // [id, [text, {"baseURL", "mimeType", "encoding"}]]: the text, converted exactly into
  // the IANA character set "encoding" (default utf-8), loads as a document; text the
  // set cannot hold, or a set iconv does not know, loads nothing (the load is stopped).
  void JSWindow_loadData(rt::Object* params);
  // Reloads; a page not from a file while the network type is "none" gets the
  // load-failed notification instead.
  void JSWindow_reload(rt::Object* params);
  void JSWindow_stop(rt::Object* params);
  void JSWindow_back(rt::Object* params);
  void JSWindow_forward(rt::Object* params);
  // [id, [callback]]: answered 1 or 0, not kept.
  void JSWindow_canBack(rt::Object* params);
  void JSWindow_canForward(rt::Object* params);
  // [id, [callback]]: {"left", "top", "width", "height"} of the web view in its superview.
  void JSWindow_getMetrics(rt::Object* params);
  // [id, [rules, callback]]: the rules go to the web view; each interception the core
  // reports answers the callback {"url"} (kept). One callback per web view.
  void JSWindow_overrideUrlLoading(rt::Object* params);
  // [id, [rule or rules]]: added to the web view's resource rules (LMRAppContext).
  void JSWindow_overrideResourceRequest(rt::Object* params);
  void JSWindow_test(rt::Object* params);
  // Descriptors of the web views on screen, bottom first; null without an application.
  rt::Ref<rt::Object> JSWindow_Sync_getDisplayWebview(rt::Object* params);
  void handleOverrideUrlLoading(const vor::Notification& n);

  // --- script evaluation and messaging ------------------------------------------------
  // [id, [script]]: runs the script in the web view; nothing is answered (main thread).
  void JSWindow_evalJS(rt::Object* params);
  // [id, [script]] on the page thread: runs the script on the main thread and waits for
  // its value at most `evalJSSyncWait()`; a value that does not come in time, an error
  // or a value of no JSON kind answers undefined. The main thread itself, an unknown web
  // view or one of kind 4, or no script answers null. A late completion writes into a
  // slot the waiting call and the completion own together, and is dropped.
  rt::Ref<rt::Object> JSWindow_Sync_evalJSSync(rt::Object* params);
  static constexpr std::chrono::milliseconds kEvalJSSyncWait{20000};
  static std::chrono::milliseconds evalJSSyncWait();
  static void setEvalJSSyncWaitForTesting(std::chrono::milliseconds wait);
  // [id, [message, target name]]: to the natively rendered page of the web view named
  // (a name that matches nothing: the main frame), of the calling web view when the
  // name is empty or absent (main thread).
  void JSWindow_postMessageToYonNView(rt::Object* params);
  // [id, [data, target name]] on the page thread: the module's value of the target's
  // natively rendered page (target as for postMessageToYonNView), or null.
  rt::Ref<rt::Object> JSWindow_Sync___callNativeModuleSync(rt::Object* params);
  // How a module's value answers: integer codes their whole value, "d"/"f" doubles,
  // any other code the value as a Boolean.
  static rt::Ref<rt::Object> moduleValueResult(const std::optional<LMRModuleValue>& value);

  // --- LMRCoreAnimationDelegate (main thread) -----------------------------------------
  void animationDidEnd(rt::Object* animation, bool finished, const vor::Json& context) override;
  void webViewAnimationDidEnd(const std::optional<std::string>& webviewId, const std::optional<std::string>& viewUUID,
                              bool finished, const vor::Json& context) override;

  bool addJsBackKeyHandleAfterLoad() const { return addJsBackKeyHandleAfterLoad_; }
  void setAddJsBackKeyHandleAfterLoad(bool on) { addJsBackKeyHandleAfterLoad_ = on; }

  // The notification names the plugin stops observing when it goes.
  static std::span<const char* const> observedNotificationNames();

 private:
  static const EventRow* eventRow(const std::string& name);
  void observe(const std::string& notification, void (*handler)(KXUI* self, const EventRow* row,
                                                                 const vor::Notification& n),
               const EventRow* row);
  void handleWebviewEvent(const EventRow* row, const vor::Notification& n);
  // Sends the event to every listener of `name` registered for `firingId`, on the
  // callback `registry` holds for `callbackKey`.
  void deliverWebviewEvent(const std::string& name, const std::string& firingId, const LMRCoreAppFrame* registry,
                           const std::string& callbackKey, const std::optional<vor::Json>& payload);
  void JSWindowRefreshEnd(const vor::Notification& n);
  void removeNView(const vor::Json& params, size_t viewIdAt);

  LMRAppWindow* appWindow() const;
  // The named frame, else the calling one, else the application's main frame.
  rt::Ref<LMRCoreAppFrame> messageTarget(const vor::Json* name) const;
  rt::Ref<LMRCoreAppFrame> frameWithId(const vor::Json* id) const;

  mutable std::mutex stateMutex_;
  std::optional<std::map<std::string, vor::Json>> _eventListeners;
  std::optional<std::map<std::string, int64_t>> _keyEventCallback;
  std::optional<std::map<std::string, rt::Ref<UIView>>> m_pWindowAppendView;
  std::optional<std::map<std::string, vor::Json>> m_pRefeshCBTrack;
  std::optional<std::map<std::string, std::string>> _overrideUrlListeners;
  std::atomic<bool> addJsBackKeyHandleAfterLoad_{false};
  // Back-key registrations made before the page loaded, less those withdrawn since.
  int64_t backKeyListenersBeforeLoad_ = 0;
};
