// A frame: one web view of the running application, with its identity, options,
// callback registry and headless web engine. The core owns frames (the window manager
// keeps them); plugins refer to them weakly.
//
// Notifications (default center, object: the frame): will-load, did-load, load-failed,
// title-updated and progress-change as the engine reports them; did-close when the
// window manager closes it.
//
// Threads: main thread, except what synchronous page calls read on the page thread:
// the identity (`frameID`, `viewUUID`, `viewName`, fixed at creation), `baseURL` and
// `callBackHash` (locked), and `isLoaded` / `isClosing` (atomic).
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/H5MultiDelegate.h"
#include "core/KXNativeView.h"
#include "core/LMRWebEngine.h"
#include "platform/ui/UIView.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class KXPlugin;
class LMRAppContext;

class LMRCoreAppFrame : public UIView {
  RT_DECLARE(LMRCoreAppFrame)

  LMRCoreAppFrame();
  LMRCoreAppFrame(std::string frameID, std::string viewName, LMRAppContext* context);
  ~LMRCoreAppFrame() override;

  const std::string& frameID() const { return frameID_; }
  const std::string& viewName() const { return viewName_; }
  const std::string& viewUUID() const { return viewUUID_; }
  rt::Ref<LMRAppContext> appContext() const;

  // The page's base address (its folder, as a URL or path).
  std::string baseURL() const;
  void setBaseURL(std::string url);
  std::string currenLocationHref() const { return engine_->pageurl(); }
  std::string docTitle() const { return engine_->title(); }
  bool isLoaded() const { return loaded_; }
  bool isClosing() const { return closing_; }
  void setClosing(bool closing) { closing_ = closing; }

  const vor::Json& options() const { return options_; }
  void setOptions(vor::Json options) { options_ = std::move(options); }
  const vor::Json& userData() const { return userData_; }
  void setUserData(vor::Json data) { userData_ = std::move(data); }
  // The id of the frame that opened this one, if any.
  // Whether the frame's title bar takes the status bar's height too (pad layouts).
  bool isTitleNViewAppendStatusbarHeight() const { return titleNViewAppendStatusbarHeight_; }
  void setTitleNViewAppendStatusbarHeight(bool on) { titleNViewAppendStatusbarHeight_ = on; }

  const std::string& opener() const { return opener_; }
  void setOpener(std::string id) { opener_ = std::move(id); }
  const std::optional<std::string>& parent() const { return parent_; }
  void setParent(std::optional<std::string> id) { parent_ = std::move(id); }

  // Callback registry: web view id -> callback id. Setting nothing removes the entry.
  std::optional<std::string> callBackFor(const std::string& webviewId) const;
  void setCallBack(const std::string& webviewId, std::optional<std::string> callbackId);
  vor::Json callBackHash() const;

  LMRWebEngine* webEngine() const { return engine_.get(); }

  // Loads an address: absolute URLs as they are, other texts resolved as page paths
  // against the frame's base.
  void loadPage(const std::string& url);
  void reload() { engine_->reload(); }
  uint64_t evaluateJavaScript(const std::string& script, LMRWebEngine::ScriptCompletion completion = nullptr) {
    return engine_->evaluateJavaScript(script, std::move(completion));
  }
  // Records and sends the script; its answer is not awaited.
  void evaluatingJavaScriptAndFetchCommand(const std::string& script) { engine_->evaluateJavaScript(script); }

  // --- native views inside the frame (main thread; KXNativeView.h) ----------------
  // Makes the view one of the frame's (`belongTo` 3, `parent` this frame) under `key`,
  // on top, laid out; a view kept under the key before leaves the frame.
  void appendNView(KXNativeView* view, const std::string& key);
  // Places the view in the frame's content rectangle by its styles.
  void layoutNView(KXNativeView* view);
  rt::Ref<KXNativeView> nViewForKey(const std::string& key) const;
  // The part of the frame the page's content fills, in the frame's own space.
  CGRect getContentRect() const { return bounds(); }

  // --- key-event and show delegates (main thread; the lists themselves are locked) --
  // Asked about the frame's key events by selector, in order: "canHandleKeyEvent:"
  // (the event's name, NSString) and "handleKeyEvent:withArgs:" (its type, 0 the back
  // key; its arguments, may be null), both answering BOOL.
  H5MultiDelegate* keyEventDelegate() const { return keyEventDelegate_.get(); }
  // Offers a key event to those delegates until one handles it; whether one did.
  bool dispatchKeyEvent(int64_t type, const std::string& name, rt::Object* args);
  // The frame's window context, which keeps its show delegates.
  LMRCoreAppFrame* winContext() { return this; }
  // Plugins told (`onAppFrameDidShow:` / `onAppFrameDidHidden:`) when the frame is shown
  // or hidden; held weakly.
  void addShowDelegate(KXPlugin* plugin);
  void removeShowDelegate(rt::Object* plugin);
  void notifyShowDelegates(bool shown);

  // Called by the engine.
  void engineWillLoad(const std::string& url);
  void engineDidLoad();
  void engineDidFail(const std::string& error);
  void engineTitleChanged();
  void engineProgress(double progress);

 private:
  std::string frameID_;
  std::string viewName_;
  std::string viewUUID_;
  rt::WeakRef<LMRAppContext> context_;
  rt::Ref<LMRWebEngine> engine_;
  mutable std::mutex mutex_;
  std::string baseURL_;
  vor::Json callBackHash_ = vor::Json::object();
  std::atomic<bool> titleNViewAppendStatusbarHeight_{false};
  vor::Json options_ = vor::Json::object();
  vor::Json userData_;
  std::string opener_;
  std::optional<std::string> parent_;
  std::atomic<bool> loaded_{false};
  std::atomic<bool> closing_{false};
  std::vector<std::pair<std::string, rt::Ref<KXNativeView>>> nViews_;
  rt::Ref<H5MultiDelegate> keyEventDelegate_ = rt::make<H5MultiDelegate>();
  rt::Ref<H5MultiDelegate> showDelegates_ = rt::make<H5MultiDelegate>();
};
