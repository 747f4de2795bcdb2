// The window manager of one application: its frames by id and name, and the view they
// are shown in.
//
// Threads: frames are created, shown and closed on the main thread; the look-ups are
// locked and may run on any thread (synchronous page calls use them).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/LMRCoreAppFrame.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIView.h"
#include "runtime/Class.h"
#include "runtime/Ref.h"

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

 private:
  rt::WeakRef<LMRAppContext> context_;
  mutable std::mutex mutex_;
  std::vector<rt::Ref<LMRCoreAppFrame>> frames_;
  rt::Ref<UIView> contentView_;
  rt::Ref<UIColor> statusbarColor_;
};
