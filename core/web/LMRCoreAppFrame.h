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
// `callBackHash` (locked), and `isLoaded` / `isClosing` (atomic); and the window
// manager's state of it (`belongTo`, `kind`, `duration`, `isInViewTree`,
// `isHiddenState`, the snapshots of address and title, opener, parent, options,
// extras and native views), each locked or atomic.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/H5MultiDelegate.h"
#include "core/engine/LMRHostFrame.h"
#include "core/views/KXNativeView.h"
#include "core/base/LMRPageSink.h"
#include "core/web/LMRRequestRules.h"
#include "core/web/LMRWebHostApp.h"
#include "core/web/LMRWebEngine.h"
#include "platform/foundation/Mutex.h"
#include "platform/ui/UIView.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class LMRAppContext;
class LMRNView;

class LMRCoreAppFrame : public LMRHostFrame {
  RT_DECLARE(LMRCoreAppFrame)

  LMRCoreAppFrame();
  LMRCoreAppFrame(std::string frameID, std::string viewName, LMRWebHostApp* context,
                  std::optional<std::string> viewUUID = std::nullopt);
  ~LMRCoreAppFrame() override;

  const std::string& frameID() const override { return frameID_; }
  const std::string& viewName() const { return viewName_; }
  const std::string& viewUUID() const { return viewUUID_; }
  // The application, as the web views hold it; `appContext` gives it as the
  // application's own type (its callers include core/app/LMRAppContext.h).
  rt::Ref<LMRWebHostApp> hostApp() const;
  template <class App = LMRAppContext>
  rt::Ref<App> appContext() const {
    return rt::static_ref_cast<App>(hostApp());
  }

  // The page's base address (its folder, as a URL or path).
  std::string baseURL() const;
  void setBaseURL(std::string url);
  std::string currenLocationHref() const { return engine_->pageurl(); }
  std::string docTitle() const { return engine_->title(); }
  bool isLoaded() const { return loaded_; }
  bool isClosing() const { return closing_; }
  void setClosing(bool closing) { closing_ = closing; }

  vor::Json options() const;
  void setOptions(vor::Json options);
  // The page-given extras (nothing: null).
  vor::Json userData() const;
  void setUserData(vor::Json data);
  // The id of the frame that opened this one, if any.
  // Whether the frame's title bar takes the status bar's height too (pad layouts).
  bool isTitleNViewAppendStatusbarHeight() const { return titleNViewAppendStatusbarHeight_; }
  void setTitleNViewAppendStatusbarHeight(bool on) { titleNViewAppendStatusbarHeight_ = on; }

  std::string opener() const;
  void setOpener(std::string id);
  std::optional<std::string> parent() const;
  void setParent(std::optional<std::string> id);

  // Callback registry: web view id -> callback id. Setting nothing removes the entry.
  std::optional<std::string> callBackFor(const std::string& webviewId) const;
  void setCallBack(const std::string& webviewId, std::optional<std::string> callbackId);
  vor::Json callBackHash() const;

  LMRWebEngine* webEngine() const { return engine_.get(); }
  // The way back to this web view's page, made with the frame: a plugin's answers go to
  // the page (when it runs in the browser) and to the application's page sink. It
  // outlives the frame (late answers then reach only the sink). Any thread.
  const std::shared_ptr<LMRPageSink>& pageReply() const override { return reply_; }
  // The pages shown are not the application's (the advertising browser's): their
  // errors reach the sink as another's (LMRPageError::ownPage). Any thread.
  void setForeignPage(bool foreign);

  // --- window manager state (LMRAppWindow.h; any thread) --------------------------
  // Owner kind: 0 not placed by the window manager (created, never shown), 1 in the
  // window manager's stack, 4 a group's (the window manager leaves it alone).
  static constexpr int kBelongToNone = 0;
  static constexpr int kBelongToWindow = 1;
  static constexpr int kBelongToGroup = 4;
  int belongTo() const { return belongTo_; }
  void setBelongTo(int kind) { belongTo_ = kind; }
  // 0 the application's launch web view, 1 one a page opened, 4 one no page may script
  // synchronously (UI "evalJSSync" answers null for it).
  static constexpr int kKindLaunch = 0;
  static constexpr int kKindOpened = 1;
  static constexpr int kKindNoSyncScript = 4;
  int kind() const { return kind_; }
  void setKind(int kind) { kind_ = kind; }
  // Its default animation duration in seconds.
  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }
  // Whether the frame has a superview, and its hidden flag, as last set on main.
  bool isInViewTree() const { return inViewTree_; }
  bool isHiddenState() const { return hiddenState_; }
  // The address and title as the engine last reported them.
  std::string locationHrefSnapshot() const;
  std::string docTitleSnapshot() const;
  // The creation options as pages read them (`bulidJSOption`).
  vor::Json bulidJSOption() const { return options(); }
  // While set, the frame and its engine do not lay out (a closing frame).
  bool preventLayout() const { return preventLayout_; }
  void setPreventLayout(bool prevent);
  // Frames whose parent is this one (`children:`; `deep` is accepted for the core's
  // signature: frames nest one level).
  std::vector<rt::Ref<LMRCoreAppFrame>> children(bool deep) const;
  // The native views inside the frame, in the order they came.
  std::vector<rt::Ref<KXNativeView>> allSubNViews() const;
  // An address to load when the frame is first shown (main thread).
  void setPendingLoad(std::string url) { pendingLoad_ = std::move(url); }
  std::string takePendingLoad() { return std::exchange(pendingLoad_, std::string()); }
  // Adds a native view that moves with the frame (main thread).
  void appendFllowNView(KXNativeView* view);

  void setHidden(bool hidden) override;
  void didMoveToSuperview() override;
  void willRemoveSubview(UIView* subview) override;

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
  // Makes the view one of the frame's under `key`, on top; a view kept under the key
  // before leaves the frame. A native view, or a feature's view (LMRNView.h), becomes
  // the frame's (`belongTo` 3, `parent` this frame) and is laid out; a frame becomes a child frame (`parent` this frame).
  // A view that cannot be added (this frame, or one containing it) is refused.
  void appendNView(UIView* view, const std::string& key);
  // Takes the view kept under `key` out of the frame; whether there was one.
  bool removedNViewById(const std::string& key);
  // Takes `view` out of the frame when it is one of its views (a child frame loses its
  // parent).
  void removedNView(UIView* view);
  // Lays the frame's native views out again by their styles.
  void layoutApplyOptions();
  size_t layoutApplyCountForTesting() const { return layoutApplyCount_; }
  // The page's descriptions of the frame's drawn child views (kept for the renderer).
  void updateSubNViews(const vor::Json& descriptions);
  vor::Json subNViewDescriptions() const;
  // What `findViewById` tells of a web view: its kind of view ("NWindow").
  std::string identity() const { return "NWindow"; }
  // Places the view in the frame's content rectangle by its styles.
  void layoutNView(KXNativeView* view);
  void layoutNView(LMRNView* view);
  rt::Ref<KXNativeView> nViewForKey(const std::string& key) const;
  // The part of the frame the page's content fills, in the frame's own space.
  CGRect getContentRect() const { return bounds(); }

  // --- key-event delegates (main thread; the list itself is locked) -----------------
  // Asked about the frame's key events by selector, in order: "canHandleKeyEvent:"
  // (the event's name, NSString) and "handleKeyEvent:withArgs:" (its type, 0 the back
  // key; its arguments, may be null), both answering BOOL.
  H5MultiDelegate* keyEventDelegate() const { return keyEventDelegate_.get(); }
  // Offers a key event to those delegates until one handles it; whether one did.
  bool dispatchKeyEvent(int64_t type, const std::string& name, rt::Object* args);

  // What pages hand the frame for a host that is not there (the title bar's calls, the
  // test hook's, messages to a natively rendered page): nothing reads it but a test, so
  // only the latest are kept, the oldest dropped first; a page calling in a loop would
  // otherwise grow it without end.
  static constexpr size_t kMaxKeptCalls = 16;

  // --- title bar and pull-to-refresh (main thread; the search text any thread) -------
  // The platform draws the title bar; the frame keeps the latest calls pages made of
  // it (at most kMaxKeptCalls). Each title-bar method receives the page's whole
  // parameter list [id, argument array].
  struct TitleNViewCall {
    std::string method;
    vor::Json params;
  };
  void setTitleNViewSearchInputFocus(const vor::Json& params);
  // Argument 0, a string, becomes the search input's text.
  void setTitleNViewSearchInputText(const vor::Json& params);
  void setTitleNViewButtonBadge(const vor::Json& params);
  void removeTitleNViewButtonBadge(const vor::Json& params);
  void showTitleNViewButtonRedDot(const vor::Json& params);
  void hideTitleNViewButtonRedDot(const vor::Json& params);
  void setTitleNViewButtonStyle(const vor::Json& params);
  std::string getTitleNViewSearchInputText(const vor::Json& params) const;
  std::vector<TitleNViewCall> titleNViewCalls() const;
  // The refresh header's style (nothing: the header is off).
  void setPullToRefresh(std::optional<vor::Json> style);
  std::optional<vor::Json> pullToRefreshStyle() const;
  // Starts a refresh as a pull does (the refresh notification is posted); `end` closes
  // the header. The argument is not read.
  void beginPullToRefresh(rt::Object* unused);
  void endPullToRefresh(rt::Object* unused);
  bool isRefreshing() const { return refreshing_; }
  // The user pulled the header far enough: posts the refresh notification (object: the
  // frame).
  void userPulledToRefresh();

  // --- options and styles (main thread, except the favourite and share options: any
  // thread; LMRCoreAppFrame+Style.cpp) ---------------------------------------------------
  // Whether two style dictionaries place or size the web view differently (symmetric).
  static bool styleHasLayoutChange(const vor::Json& a, const vor::Json& b);
  // Re-attaches a child frame: always with `replace`, else only when it is not inside.
  void setNViewSuperView(LMRCoreAppFrame* child, bool replace);
  // Lays the frame's children out again by their styles.
  void layoutChildren();
  // Lays the frame out by its styles inside `rect` (a top-level web view).
  void NWindowShowSetOptionAnimationDestLayoutRect(CGRect rect);
  void setSoftinputTemporary(const vor::Json& options);
  vor::Json softinputTemporary() const;
  // Style sheets and preload scripts come only from the application's own pages
  // (page paths confined to "_www"); anything else, remote addresses included, is
  // refused (false), and so is a preload script past kMaxPreloadJsFiles and a style text
  // larger than a style sheet file may be (LMRWebEngine::kMaxPageAdditionBytes; the
  // system log says so, and the text set before stays). The style sheets (the file's,
  // then the text) and the preload scripts reach the page as
  // LMRWebEngine::applyPageAdditions says, from each change on; the files are read then.
  // Each preload script runs in every document the web view loads; a page preloads a
  // handful, and a page adding the same file in a loop would otherwise grow the list
  // without end.
  static constexpr size_t kMaxPreloadJsFiles = 16;
  bool setCssText(const std::string& css);
  bool setCssFile(const std::string& path);
  bool appendPreloadJsFile(const std::string& path);
  bool setPreloadJsFile(const std::string& path);
  std::string cssText() const;
  std::string cssFile() const;
  std::vector<std::string> preloadJsFiles() const;
  // A new web view for the frame (the page's state is dropped): here the page reloads.
  void rebulidWebViewWithOptions(const std::optional<vor::Json>& options);
  size_t rebuildCountForTesting() const { return rebuildCount_; }
  void setBounce(const std::optional<vor::Json>& style);
  void resetBounce() { setBounce(std::nullopt); }
  std::optional<vor::Json> bounce() const;
  bool needTouchEvent() const { return false; }
  std::optional<vor::Json> mFavoriteOptions() const;
  void setMFavoriteOptions(std::optional<vor::Json> options);
  std::optional<vor::Json> mShareOptions() const;
  void setMShareOptions(std::optional<vor::Json> options);

  // --- loading and navigation (main thread; LMRCoreAppFrame+Load.cpp) -----------------
  // Loads `url` as `loadPage` does, with `baseURL` (when not empty) as the base of page
  // paths. `headers` (a dictionary; fields that are not strings are left out) go with
  // this load's request as LMRWebEngine::loadURL says; a field the network rules refuse
  // (a name that is no token, CR or LF in a value) refuses the load: nothing is loaded
  // and the system log says why. The last headers given stay readable
  // (`lastLoadHeaders`).
  void loadPage(const std::string& url, const std::string& baseURL, const std::optional<vor::Json>& headers);
  std::optional<vor::Json> lastLoadHeaders() const;
  // Shows `data`, text in the IANA character set `encodingName`, as a document of
  // `mimeType` at `baseURL` (LMRWebEngine::loadHTMLString): an http(s) or file URL as it
  // is, other texts resolved as page paths against the frame's base (a trailing "/"
  // kept), "about:blank" when empty; a fragment is dropped. The frame's base becomes the
  // address's folder. False, and nothing loaded, when the bytes are not text of that
  // character set, or the MIME type is no "type/subtype" or the base no address of those
  // kinds (the system log says which).
  bool loadData(const std::string& data, const std::string& mimeType, const std::string& encodingName,
                const std::string& baseURL);
  struct DataLoad {
    std::string data, mimeType, encodingName, baseURL;
  };
  std::optional<DataLoad> lastDataLoad() const;
  // Rules for the navigations the page starts itself (LMRRequestRules gives their
  // form): they replace the earlier ones, null clears them. Rules refused whole (too
  // many, a pattern too long) change nothing; the system log says why, as it does for
  // each rule left out. The browser page intercepts by them; the core's own loads are
  // not checked (so the recording engine, which loads nothing else, applies none). An
  // interception is reported with `reportOverrideUrlLoading`, which posts the override
  // notification (object: the frame; user info {"url"} when the address is known).
  void overrideUrlLoading(const vor::Json& rules);
  // The rules as the page gave them, and as read.
  vor::Json overrideUrlRules() const;
  LMRRequestRules navigationRules() const;
  void reportOverrideUrlLoading(const std::optional<std::string>& url);
  // The core's test hook: keeps the latest of what it is given (at most kMaxKeptCalls).
  void test(const vor::Json& argument);
  std::vector<vor::Json> testCalls() const;

  // --- natively rendered page (main thread, except the id: any thread) -------------
  // This core renders no page natively; the host that attaches one sets its instance id.
  std::optional<std::string> tesselInstanceId() const;
  void setTesselInstanceId(std::optional<std::string> id);
  // Hands a message to the natively rendered page (kept in order, with the sender's id,
  // for the host that renders it: the latest kMaxKeptCalls).
  void fireTesselMessage(const vor::Json& message, LMRCoreAppFrame* from);
  std::vector<std::pair<vor::Json, std::string>> tesselMessages() const;

  // Called by the engine.
  void engineWillLoad(const std::string& url);
  void engineDidLoad();
  void engineDidFail(const std::string& error);
  void engineTitleChanged();
  void engineProgress(double progress);

 private:
  void startLoad(const std::string& url, const LMRLoadHeaders& headers);
  template <class T>
  static void keepLatest(std::deque<T>& kept, T entry) {
    if (kept.size() >= kMaxKeptCalls) kept.pop_front();
    kept.push_back(std::move(entry));
  }
  // Locks: mutex_, nViewsMutex_ and titleMutex_ guard the fields marked VOR_GUARDED_BY
  // (clang checks it); none is held while another is taken. Atomics are read on the page
  // thread and written on the main thread; unmarked fields are main thread only.
  std::string frameID_;  // fixed at creation: any thread
  std::string viewName_;  // fixed at creation: any thread
  std::string viewUUID_;  // fixed at creation: any thread
  rt::WeakRef<LMRWebHostApp> context_;  // fixed at creation
  rt::Ref<LMRWebEngine> engine_;  // fixed at creation; the engine is main thread only
  std::shared_ptr<LMRPageSink> reply_;  // fixed at creation: any thread
  mutable vor::Mutex mutex_;
  std::string baseURL_ VOR_GUARDED_BY(mutex_);
  vor::Json callBackHash_ VOR_GUARDED_BY(mutex_) = vor::Json::object();
  std::atomic<bool> titleNViewAppendStatusbarHeight_{false};  // atomic
  vor::Json options_ VOR_GUARDED_BY(mutex_) = vor::Json::object();
  vor::Json userData_ VOR_GUARDED_BY(mutex_);
  std::string opener_ VOR_GUARDED_BY(mutex_);
  std::optional<std::string> parent_ VOR_GUARDED_BY(mutex_);
  std::string pendingLoad_;  // main thread only
  std::string hrefSnapshot_ VOR_GUARDED_BY(mutex_);
  std::string titleSnapshot_ VOR_GUARDED_BY(mutex_);
  std::atomic<int> belongTo_{kBelongToNone};  // atomic, as the rest of the window state
  std::atomic<int> kind_{0};
  std::atomic<double> duration_{0.3};
  std::atomic<bool> inViewTree_{false};
  std::atomic<bool> hiddenState_{false};
  std::atomic<bool> preventLayout_{false};
  mutable vor::Mutex nViewsMutex_;
  std::atomic<bool> loaded_{false};
  std::atomic<bool> closing_{false};
  std::vector<std::pair<std::string, rt::Ref<UIView>>> nViews_ VOR_GUARDED_BY(nViewsMutex_);
  vor::Json subNViewDescriptions_ VOR_GUARDED_BY(nViewsMutex_);
  std::atomic<size_t> layoutApplyCount_{0};
  mutable vor::Mutex titleMutex_;
  std::deque<TitleNViewCall> titleNViewCalls_ VOR_GUARDED_BY(titleMutex_);
  std::string searchInputText_ VOR_GUARDED_BY(titleMutex_);
  std::optional<vor::Json> refreshStyle_ VOR_GUARDED_BY(titleMutex_);
  std::atomic<bool> refreshing_{false};
  std::optional<std::string> tesselInstanceId_ VOR_GUARDED_BY(mutex_);
  std::optional<vor::Json> lastLoadHeaders_ VOR_GUARDED_BY(mutex_);
  vor::Json softinputTemporary_ VOR_GUARDED_BY(mutex_);
  std::string cssText_ VOR_GUARDED_BY(mutex_);
  std::string cssFile_ VOR_GUARDED_BY(mutex_);
  std::vector<std::string> preloadJsFiles_ VOR_GUARDED_BY(mutex_);
  std::optional<vor::Json> bounce_ VOR_GUARDED_BY(mutex_);
  std::optional<vor::Json> favoriteOptions_ VOR_GUARDED_BY(mutex_);
  std::optional<vor::Json> shareOptions_ VOR_GUARDED_BY(mutex_);
  std::atomic<size_t> rebuildCount_{0};
  std::optional<DataLoad> lastDataLoad_ VOR_GUARDED_BY(mutex_);
  vor::Json overrideUrlRules_ VOR_GUARDED_BY(mutex_);
  LMRRequestRules navigationRules_ VOR_GUARDED_BY(mutex_);
  std::deque<vor::Json> testCalls_ VOR_GUARDED_BY(mutex_);
  std::deque<std::pair<vor::Json, std::string>> tesselMessages_ VOR_GUARDED_BY(mutex_);
  // Fixed at creation; its delegates are main thread only.
  rt::Ref<H5MultiDelegate> keyEventDelegate_ = rt::make<H5MultiDelegate>();
};
