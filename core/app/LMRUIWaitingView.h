// The core's waiting view: a modal overlay covering a view, with a spinner box and a
// text, until it is removed or hides itself (then it tells its delegate).
//
// Threads: main thread only. The delegate is held weakly by the caller's contract: it
// must clear it (`setWaitingViewDelegate(nullptr)`) before going away.
#pragma once

#include <string>

#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"
#include "runtime/Json.h"

class KXPlugin;
class LMRAppContext;
class LMRCoreAppFrame;
class LMRUIWaitingView;

class LMRUIWaitingViewDelegate {
 public:
  virtual ~LMRUIWaitingViewDelegate() = default;
  // The view has hidden itself and left its superview.
  virtual void hudWasHidden(LMRUIWaitingView* view) = 0;
};

class LMRUIWaitingView : public UIView {
  RT_DECLARE(LMRUIWaitingView)

 public:
  LMRUIWaitingView();
  // "initWithView:": covers `view`'s bounds.
  explicit LMRUIWaitingView(UIView* view);

  void setWaitingViewDelegate(LMRUIWaitingViewDelegate* delegate) { delegate_ = delegate; }
  LMRUIWaitingViewDelegate* waitingViewDelegate() const { return delegate_; }
  void setJSFrameContext(LMRCoreAppFrame* frame);
  rt::Ref<LMRCoreAppFrame> JSFrameContext() const;
  void setAppContext(LMRAppContext* context);
  rt::Ref<LMRAppContext> appContext() const;
  // The page's options, unchanged: "modal" (false lets touches through), "padding",
  // "background" (CSS colour of the box), "color" (of the text), "size" (text size).
  void setWaitingOptions(vor::Json options);
  const vor::Json& waitingOptions() const { return options_; }
  void setDetailsLabelText(std::string text);
  const std::string& detailsLabelText() const { return text_; }
  void setUUID(std::string id) { uuid_ = std::move(id); }
  const std::string& UUID() const { return uuid_; }
  void setCallBackID(std::string id) { callBackID_ = std::move(id); }
  const std::string& callBackID() const { return callBackID_; }

  void show(bool animated);
  bool isShowing() const { return showing_; }
  // Lays the box out in `rect` (the view's new frame).
  void autoLayout(CGRect rect);
  // The view hides itself (the user dismissed it, say): it leaves its superview, then
  // tells the delegate.
  void hideBySelf();

 private:
  void layout();

  LMRUIWaitingViewDelegate* delegate_ = nullptr;
  rt::WeakRef<rt::Object> frame_;
  rt::WeakRef<rt::Object> app_;
  vor::Json options_ = vor::Json::object();
  std::string text_;
  std::string uuid_;
  std::string callBackID_;
  rt::Ref<UIView> box_;
  rt::Ref<UIView> spinner_;
  rt::Ref<UILabel> label_;
  bool showing_ = false;
};
