// Base class of every feature plugin.
//
// The core creates one plugin object per feature and web view, by the class name the
// feature configuration gives (`initWithWebView` is then called with the frame and the
// application), and calls the page's actions on it by selector with a `KXMethod`:
//
//   class KXCache : public KXPlugin {
//     RT_DECLARE(KXCache)
//     void calculate(KXMethod* method);                  // "calculate:", asynchronous
//     rt::Ref<rt::Object> getItem(KXMethod* method);     // synchronous: the encoded bytes
//   };
//   RT_DEFINE(KXCache, KXPlugin, [](auto& b) { b.template method<&KXCache::calculate>("calculate:"); })
//
// Only methods registered by a subclass, taking the call (`KXMethod*`) and returning
// nothing (asynchronous) or an object (synchronous, see LMRPluginResult.h), are
// reachable from pages. A method taking another object (`onMessage:` takes the core's
// console message) is registered for the core, not for pages.
//
// Threads: asynchronous actions and the lifecycle hooks (creation and `initWithWebView`
// included) run on the main thread, always: the core runs an action that returns
// nothing on the main thread even when the page called it synchronously (the page gets
// "no value"), so it never races the plugin's other actions; where the core calls them
// it checks this (ThreadCheck.h). Synchronous actions run on the page thread, so state
// they read that main-thread code writes must be locked. The answer methods may be called
// from any thread; an empty callback id answers nothing (an error answered so during a
// page call is said as that call's refused argument, KXMethod::refuseArgument). The
// plugin holds its application and frame weakly (the core owns both).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/KXMethod.h"
#include "core/base/KXObject.h"
#include "core/base/LMRPluginResult.h"
#include "core/engine/LMRHostApp.h"
#include "core/engine/LMRHostFrame.h"
#include "platform/foundation/Mutex.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class LMRAppContext;
class LMRCoreAppFrame;
class LMRPageSink;
class NSError;
class UIViewController;

class KXPlugin : public KXObject {
  RT_DECLARE(KXPlugin)

  KXPlugin();
  ~KXPlugin() override;

  // "initWithWebView:withAppContxt:"; subclasses that override it call the base first.
  virtual void initWithWebView(LMRHostFrame* frame, LMRHostApp* context);

  // The application, as the host holds it; `appContext` gives it as the application's
  // own type (any file that calls it includes core/app/LMRAppContext.h).
  rt::Ref<LMRHostApp> hostApp() const;
  template <class App = LMRAppContext>
  rt::Ref<App> appContext() const {
    return rt::static_ref_cast<App>(hostApp());
  }
  void setAppContext(LMRHostApp* context);
  // The frame the plugin was created for; null once it is gone (or for a plugin made
  // with plain `init`). `JSFrameContext` gives it as the web frame's own type (its
  // callers include core/web/LMRCoreAppFrame.h).
  rt::Ref<LMRHostFrame> hostFrame() const;
  template <class Frame = LMRCoreAppFrame>
  rt::Ref<Frame> JSFrameContext() const {
    return rt::static_ref_cast<Frame>(hostFrame());
  }
  void setJSFrameContext(LMRHostFrame* frame);
  // That frame's id, kept after the frame is gone.
  std::string JSFrameContextID() const;
  // Where the plugin's answers to its own web view go: the frame's reply, taken with the
  // frame. A plugin made without a frame answers nowhere unless it is given one.
  void setPageReply(std::shared_ptr<LMRPageSink> reply);

  // The controller the core presents from (the shell's root view controller), or null.
  rt::Ref<UIViewController> rootViewController() const;
  // Presents from the top of what that controller presents, read when the presentation
  // begins, after the window's earlier transitions (main thread); without a controller
  // the completion still runs. A presentation that cannot happen is said on standard
  // error, and `refused` hears why (main thread), so the page can be answered.
  void presentViewController(UIViewController* controller, bool animated, std::function<void()> completion,
                             std::function<void(const std::string& why)> refused = nullptr);
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion);

  // The feature name the plugin serves.
  std::string name() const;
  void setName(std::string name);
  // The page explaining the plugin's errors, and the one explaining an outside library's
  // (SDK) error codes; empty when there is none.
  std::string errorURL() const;
  void setErrorURL(std::string url);
  std::string sdkErrorURL() const;
  void setSdkErrorURL(std::string url);
  // The application's universal link: "UniversalLink" of its Info.plist (the plugin's
  // application, else the running one), or empty.
  std::string getUniversalLink() const;

  // --- lifecycle hooks (main thread) ---------------------------------------------
  virtual void onCreate() {}
  virtual void onDestroy() {}
  virtual void onReset() {}
  virtual void onAppStarted(const vor::Json& options) { (void)options; }
  virtual void onAppClose() {}
  virtual void onAppEnterBackground() {}
  virtual void onAppEnterForeground() {}
  virtual void onAppUpgradesNoClose() {}
  // Any frame of the application is about to close (this plugin's own one included).
  virtual void onAppFrameWillClose(LMRCoreAppFrame* frame) { (void)frame; }
  virtual void onAppFrameDidShow(LMRCoreAppFrame* frame) { (void)frame; }
  virtual void onAppFrameDidHidden(LMRCoreAppFrame* frame) { (void)frame; }
  // Any frame's web view content was hidden or shown (the page's setContentVisible); the
  // frame and its native child views stay as they were.
  virtual void onAppFrameContentShown(LMRCoreAppFrame* frame, bool shown) {
    (void)frame;
    (void)shown;
  }
  virtual void onNeedLayout() {}

  // --- answers (any thread) ------------------------------------------------------
  // Sent from a bounded queue's task, an answer first frees the task's place there
  // (vor::BoundedQueue::freePlace).
  // "toCallback:withReslut:": to the plugin's own web view.
  void toCallback(std::string_view callbackId, const LMRPluginResult* result);
  // "toCallback:withReslut:inWebview:".
  void toCallback(std::string_view callbackId, const LMRPluginResult* result, std::string_view webviewId);
  // As `toCallback`, but the payload is moved out of `result` into the answer rather
  // than copied (for large payloads), and a text given in parts goes in its parts;
  // `result` is left without either.
  void toCallbackReleasingMessage(std::string_view callbackId, LMRPluginResult* result);
  // "toSucessCallback:withJSON:keepCallback:" (keep defaults to no).
  void toSucessCallback(std::string_view callbackId, const vor::Json& json, bool keepCallback = false);
  // "toSucessCallback:inWebview:withJSON:keepCallback:".
  virtual void toSucessCallbackInWebview(std::string_view callbackId, std::string_view webviewId,
                                         const vor::Json& json, bool keepCallback);
  void toSucessCallbackWithString(std::string_view callbackId, const std::string& text, bool keepCallback = false);
  void toSucessCallbackWithInt(std::string_view callbackId, int32_t value, bool keepCallback = false);
  void toSucessCallbackWithArray(std::string_view callbackId, const vor::Json& array, bool keepCallback = false);
  // Status 2 with the error object {code, message}; the text is `errorMsgWithCode`.
  void toErrorCallback(std::string_view callbackId, int code);
  void toErrorCallback(std::string_view callbackId, int code, const std::string& message);
  // "toErrorCallback:withCode:withMessage:withResult:keepCallback:": `result`'s entries
  // are added to the error object.
  void toErrorCallbackWithResult(std::string_view callbackId, int code, const std::string& message,
                                 const vor::Json& result, bool keepCallback);
  // "toErrorCallback:withSDKError:withMessage:": an outside library's error code, as
  // {code, message, sdkErrorURL}: the message, or without one the generic text of the
  // code; the page of the library's codes when set.
  void toErrorCallbackWithSDKError(std::string_view callbackId, int code, const std::string& message = {});
  // The error's code and localized description.
  void toErrorCallbackWithNSError(std::string_view callbackId, const NSError* error);

  // Texts of the generic codes (-1 ... -8, -99 and the positive 1, 3, 4, 5, 7, 8);
  // plugins override it for their own codes and defer to the base for the rest.
  virtual std::string errorMsgWithCode(int code);

  // A callback id read from an argument: the string, or "" for anything else.
  static std::string callbackIdOf(const vor::Json* argument);

 private:
  // The reply of the web view `webviewId`: the plugin's own for its frame, else that
  // web view's, else the application's sink.
  std::shared_ptr<LMRPageSink> replyFor(std::string_view webviewId) const;

  // Every field: set on the main thread, read from any (answers come from any thread).
  mutable vor::Mutex mutex_;
  std::shared_ptr<LMRPageSink> reply_ VOR_GUARDED_BY(mutex_);
  rt::WeakRef<LMRHostApp> context_ VOR_GUARDED_BY(mutex_);
  rt::WeakRef<LMRHostFrame> frame_ VOR_GUARDED_BY(mutex_);
  std::string frameID_ VOR_GUARDED_BY(mutex_);
  std::string name_ VOR_GUARDED_BY(mutex_);
  std::string errorURL_ VOR_GUARDED_BY(mutex_);
  std::string sdkErrorURL_ VOR_GUARDED_BY(mutex_);
};
