// The window manager of one application: its frames by id and name, and the view they
// are shown in.
//
// Threads: frames are created, shown and closed on the main thread; the look-ups are
// locked and may run on any thread (synchronous page calls use them). The methods that
// change frames, groups, drags, native views, overlays and the menu check that they run
// on the main thread (ThreadCheck.h); the look-ups do not.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/views/KXNativeView.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/app/LMRWebviewGroup.h"
#include "core/app/QXDFNavMenuStore.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIView.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class KXPlugin;
class LMRAppContext;
class LMRNView;

class LMRAppWindow : public rt::Object {
  RT_DECLARE(LMRAppWindow)

  LMRAppWindow();
  explicit LMRAppWindow(LMRAppContext* context);
  ~LMRAppWindow() override;

  // A new frame registered under `frameID` (replacing nothing: an id in use gives the
  // frame already there).
  // `viewUUID`: the frame's native id (the core's own control frames begin
  // "HideControl"); the frame's id when not given.
  rt::Ref<LMRCoreAppFrame> createFrame(const std::string& frameID, const std::string& viewName,
                                       const std::optional<std::string>& viewUUID = std::nullopt);

  // Frames that are being closed are left out.
  rt::Ref<LMRCoreAppFrame> getFrameByIDWithOutClosing(const std::string& frameID) const;
  rt::Ref<LMRCoreAppFrame> getFrameByID(const std::string& frameID) const;
  rt::Ref<LMRCoreAppFrame> getFrameByName(const std::string& viewName) const;
  std::vector<rt::Ref<LMRCoreAppFrame>> allFrames() const;
  // Loads again, in a new page, every frame whose page was lost under it (a crash of the
  // browser or of the page, say while the camera was up); how many were.
  size_t recoveryCrashWebview();
  // The frames on screen (in the view tree, not hidden, not closing), bottom first.
  std::vector<rt::Ref<LMRCoreAppFrame>> getDisplayFrames() const;
  // The frame added last that is on screen (as for `getDisplayFrames`), else nothing.
  rt::Ref<LMRCoreAppFrame> getTopWebview() const;

  // --- showing, hiding and closing with animations (main thread) -------------------
  // Animation types: "slide-in-right" / "pop-in" (in from the right), "fade-in",
  // "slide-out-right" / "pop-out" (out to the right), "fade-out"; any other type (the
  // core's `g_lmr_string_none` among them) changes nothing visible but still takes its
  // duration. Durations are seconds on the main run loop's clock; a negative or
  // non-finite one counts as 0.
  //
  // Puts the frame on top of the content view (below `behind` when that is shown there;
  // `assign` is the frame it is shown relative to and may be null), unhides it, owns it
  // (`belongTo` 1) and animates it in. When the animation has ended, every plugin
  // hears `onAppFrameDidShow:` (tellPluginsShown) and a delegate still tracked by
  // LMRCoreAnimation hears `animationDidEnd` with `context`. A frame of a group
  // (`belongTo` 4) is left alone.
  void showFrame(LMRCoreAppFrame* frame, const std::string& aniType, double duration, LMRCoreAppFrame* assign,
                 LMRCoreAppFrame* behind, rt::Object* delegate, vor::Json context);
  // The same without animation and without delegate.
  void showFrame(LMRCoreAppFrame* frame);
  // Every plugin of the application, in creation order, hears `onAppFrameDidShow:` or
  // `onAppFrameDidHidden:` with the frame, not only the frame's own: work may hang on
  // the frame from another page (a player placed in it).
  void tellPluginsShown(LMRCoreAppFrame* frame, bool shown);
  // The one door of a frame's hidden state: showing and hiding (with or without
  // animation), `setFrame` (the page's setVisible), a group's tab and the delayed show
  // all pass here, and nothing else hides or shows a frame (or, below, its content). A change is told to every
  // plugin (tellPluginsShown) at once, unless `tellPlugins` is false for a road that
  // tells them itself later (an animation's end). Null does nothing.
  void setFrameHidden(LMRCoreAppFrame* frame, bool hidden, bool tellPlugins = true);
  // The same door for the web view inside a frame (the page's setContentVisible): only
  // the content is hidden or shown, the frame and its native child views stay. A change
  // is told to every plugin (`onAppFrameContentShown:`). A frame without a web view, or
  // null, does nothing.
  void setFrameContentHidden(LMRCoreAppFrame* frame, bool hidden);
  // True when the frame's page was asked to load before it shows ("delay": true in its
  // styles) and has not loaded yet: the frame is kept hidden and shown when its page
  // has loaded.
  bool delayShowFrame(LMRCoreAppFrame* frame);
  void removeFrameFromParent(LMRCoreAppFrame* frame);
  // Puts the web view group `groupID` into the frame `webviewID` (main thread;
  // LMRWebviewGroup::placeIn): its selected member shows there in the group's frame.
  // The request is kept, in order, also when either is unknown (then nothing moves).
  void appendWebviewGroup(const std::string& groupID, const std::string& webviewID);
  std::vector<std::pair<std::string, std::string>> webviewGroupRequests() const;
  // --- groups, drags and paired animations (main thread; LMRAppWindow+Group.cpp) ---
  // A new group of `members` (they become the group's, `belongTo` 4) under `groupID`,
  // replacing a group of that id; its first member is selected.
  rt::Ref<LMRWebviewGroup> createWebviewGroup(const vor::Json& styles, const std::string& groupID,
                                               std::vector<rt::Ref<LMRCoreAppFrame>> members);
  rt::Ref<LMRWebviewGroup> getWebviewGroupByID(const std::string& groupID) const;
  // A drag the page set up: the user's gesture moves `webview` (and reveals or binds
  // `bind`); the platform ends it with `endDrag`, which tells `delegate`
  // ("drag_view:doAction:", by selector) the view and the action (2 show, 3 hide,
  // 4 close). Values are kept as the page gave them.
  struct Drag {
    vor::Json webview, options, bind, trigger, callbackId;
    rt::WeakRef<rt::Object> delegate;
  };
  void dragWebview(const vor::Json& webview, const vor::Json& options, const vor::Json& bind,
                   const vor::Json& trigger, const vor::Json& callbackId, rt::Object* delegate);
  std::vector<Drag> drags() const;
  // Ends the drag of web view `webviewId` on `view` with `action`; false when none.
  bool endDrag(const std::string& webviewId, UIView* view, int64_t action);
  // Moves a web view and a follower together: each options {"webview": id, "left",
  // "top" (page lengths against the content view), "duration" (ms, default 300)}. At the
  // end a tracked `delegate` hears `webViewAnimationDidEnd` with the animated web view's
  // id and native id and `context`. Options naming no web view animate nothing and end
  // at once (the delegate hears nothing).
  void animationWithWebview(const vor::Json& webview, const vor::Json& follow, rt::Object* delegate,
                            vor::Json context);
  // Unhides or hides a frame (setFrameHidden); null does nothing.
  void setFrame(LMRCoreAppFrame* frame, bool visiable);
  // Animates the frame out and hides it at the end, when every plugin hears
  // `onAppFrameDidHidden:` (a frame closing meanwhile is not hidden).
  void hideFrame(LMRCoreAppFrame* frame, const std::string& aniType, double duration);
  // The frame is closing at once (look-ups without closing frames no longer find it);
  // it is animated out and closed (as `closeFrame(id)`) when the animation has ended.
  void closeFrame(LMRCoreAppFrame* frame, const std::string& aniType, double duration);
  // Entries {"uuid", "id", "extras"} of the frames `frameID` opened, in creation order.
  vor::Json getOpendFrameAllInfo(const std::string& frameID) const;
  // Takes a window-owned native view (`belongTo` 2) out of the content view, so that a
  // frame may take it.
  void removeFormUIStrack(KXNativeView* view);

  // Closes a frame: every plugin of the application hears `onAppFrameWillClose:` (in
  // creation order), the did-close notification is posted, the frame's own plugins are
  // destroyed and the frame leaves the registry and its superview. False for an unknown
  // id.
  bool closeFrame(const std::string& frameID);

  // The view frames are placed in (the core's container).
  UIView* contentView() const { return contentView_.get(); }
  void setContentView(rt::Ref<UIView> view) { contentView_ = std::move(view); }

  // The colour behind the status bar (null: none set). Any thread.
  rt::Ref<UIColor> statusbarColor() const;
  void setStatusbarColor(UIColor* color);
  // --- native views (KXNativeView.h; main thread, except the two look-ups) -------
  // A new view registered under `viewUUID` (a view already there under that id is
  // closed first), owned by the window (`belongTo` 2), not yet shown.
  rt::Ref<KXNativeView> createNativeViewById(const std::string& viewUUID, const std::optional<std::string>& jsId,
                                             const std::optional<vor::Json>& styles,
                                             const std::optional<std::string>& viewType);
  // A new navigation bar laid out by the frame `frameID` (`belongTo` 3), registered.
  rt::Ref<KXNativeView> createNavigationbarById(const std::string& viewUUID, const std::optional<vor::Json>& styles,
                                                const std::string& frameID, KXPlugin* jsContext);
  // Registered views by native id, or by page id (the first registered); any thread.
  rt::Ref<KXNativeView> getNativeViewById(const std::string& viewUUID) const;
  rt::Ref<KXNativeView> getNativeViewByJSId(const std::string& jsId) const;
  // Shows the view: a view in no container goes on top of the content view.
  void showNView(KXNativeView* view);
  // Shows `view` just below `below` (in `below`'s superview) when it has no superview;
  // else as showNView.
  void showNView(KXNativeView* view, UIView* below);
  void hiddenNView(KXNativeView* view);
  // Takes the view out of its container and the registry.
  void closeNView(KXNativeView* view);
  // Places a window-owned view in the content view by its styles.
  void layoutNView(KXNativeView* view);
  void layoutNView(LMRNView* view);
  // Forgets a view a feature owns (LMRNView.h): the frame that holds it lets it go. The
  // window keeps no other reference to such views.
  void removeNView(UIView* view);

  // --- title bar, menu, overlays (LMRAppWindow+Bar.cpp; main thread) ---------------
  // The window's area: its content view's bounds, else the main screen's.
  CGRect bounds() const;
  // Adds an overlay above the frames: to the content view, else to the key window.
  void addSubview(UIView* view);
  // The title bar: shown by default, 44 points high across the top of `bounds`.
  bool isBarHidden() const { return barHidden_; }
  void setBarVisble(bool visible) { barHidden_ = !visible; }
  CGRect getBarRect() const;
  void setBarHeightForTesting(double height) { barHeight_ = height; }
  // The title-bar menu of `store`: `click` when the menu is clicked, `done` with the
  // 0-based index of a chosen item, `dismiss` when it goes away. The window holds the
  // blocks until the menu is dismissed (a new menu dismisses the one before).
  void showMenu(QXDFNavMenuStore* store, std::function<void()> click, std::function<void(int64_t)> done,
                std::function<void()> dismiss);
  void dismissMenu();
  rt::Ref<QXDFNavMenuStore> showMenuStore() const { return menuStore_; }
  void setShowMenuStore(QXDFNavMenuStore* store);
  bool isMenuShown() const { return menuShown_; }
  // The user's hands on the menu: false when no menu is shown (or no such item).
  bool simulateMenuClick();
  bool simulateMenuChoose(int64_t index);

 private:
  void dropNativeViewsOfFrame(const std::string& frameID);
  void closeNow(const rt::Ref<LMRCoreAppFrame>& frame);

  rt::WeakRef<LMRAppContext> context_;
  mutable std::mutex mutex_;
  std::vector<rt::Ref<LMRCoreAppFrame>> frames_;
  rt::Ref<UIView> contentView_;
  rt::Ref<UIColor> statusbarColor_;
  std::vector<rt::Ref<KXNativeView>> nativeViews_;
  bool barHidden_ = false;
  double barHeight_ = 44;
  rt::Ref<QXDFNavMenuStore> menuStore_;
  bool menuShown_ = false;
  std::function<void()> menuClick_;
  std::function<void(int64_t)> menuDone_;
  std::function<void()> menuDismiss_;
  std::vector<std::pair<std::string, std::string>> groupRequests_;
  std::vector<rt::Ref<LMRWebviewGroup>> groups_;
  std::vector<Drag> drags_;
};
