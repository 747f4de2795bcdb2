// The window manager of one application: its frames by id and name, and the view they
// are shown in.
//
// Threads: frames are created, shown and closed on the main thread; the look-ups are
// locked and may run on any thread (synchronous page calls use them).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/KXNativeView.h"
#include "core/LMRCoreAppFrame.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIView.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class KXPlugin;
class LMRAppContext;

class LMRAppWindow : public rt::Object {
  RT_DECLARE(LMRAppWindow)

  LMRAppWindow();
  explicit LMRAppWindow(LMRAppContext* context);
  ~LMRAppWindow() override;

  // A new frame registered under `frameID` (replacing nothing: an id in use gives the
  // frame already there).
  rt::Ref<LMRCoreAppFrame> createFrame(const std::string& frameID, const std::string& viewName);

  // Frames that are being closed are left out.
  rt::Ref<LMRCoreAppFrame> getFrameByIDWithOutClosing(const std::string& frameID) const;
  rt::Ref<LMRCoreAppFrame> getFrameByID(const std::string& frameID) const;
  rt::Ref<LMRCoreAppFrame> getFrameByName(const std::string& viewName) const;
  std::vector<rt::Ref<LMRCoreAppFrame>> allFrames() const;
  // The frame added last that is shown (not hidden), else nothing.
  rt::Ref<LMRCoreAppFrame> getTopWebview() const;

  // Closes a frame: every plugin of the application hears `onAppFrameWillClose:`, the
  // did-close notification is posted, the frame's own plugins are destroyed and the
  // frame leaves the registry and its superview. False for an unknown id.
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

 private:
  void dropNativeViewsOfFrame(const std::string& frameID);

  rt::WeakRef<LMRAppContext> context_;
  mutable std::mutex mutex_;
  std::vector<rt::Ref<LMRCoreAppFrame>> frames_;
  rt::Ref<UIView> contentView_;
  rt::Ref<UIColor> statusbarColor_;
  std::vector<rt::Ref<KXNativeView>> nativeViews_;
};
