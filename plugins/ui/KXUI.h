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
// locked state. The plugin's dictionaries are locked. The plugin is its web view's
// show delegate and the window manager's animation delegate (tracked while it lives).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/KXNativeView.h"
#include "core/KXPlugin.h"
#include "core/LMRCoreAnimation.h"
#include "core/LMRCoreAppFrame.h"
#include "runtime/Json.h"

class LMRAppWindow;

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

  // --- LMRCoreAnimationDelegate (main thread) -----------------------------------------
  void animationDidEnd(rt::Object* animation, bool finished, const vor::Json& context) override;
  void webViewAnimationDidEnd(const std::optional<std::string>& webviewId, const std::optional<std::string>& viewUUID,
                              bool finished, const vor::Json& context) override;

  bool addJsBackKeyHandleAfterLoad() const { return addJsBackKeyHandleAfterLoad_; }
  void setAddJsBackKeyHandleAfterLoad(bool on) { addJsBackKeyHandleAfterLoad_ = on; }

  // The notification names the plugin stops observing when it goes.
  static const std::vector<std::string>& observedNotificationNames();

 private:
  LMRAppWindow* appWindow() const;
  rt::Ref<LMRCoreAppFrame> frameWithId(const vor::Json* id) const;

  mutable std::mutex stateMutex_;
  std::optional<std::map<std::string, vor::Json>> _eventListeners;
  std::optional<std::map<std::string, int64_t>> _keyEventCallback;
  std::optional<std::map<std::string, rt::Ref<UIView>>> m_pWindowAppendView;
  std::optional<std::map<std::string, vor::Json>> m_pRefeshCBTrack;
  std::optional<std::map<std::string, std::string>> _overrideUrlListeners;
  std::atomic<bool> addJsBackKeyHandleAfterLoad_{false};
};
