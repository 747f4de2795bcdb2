// The native-page player's context: the element's container view and the player view
// in it. It turns the player's reports into element events, each sent on a later turn
// of the main run loop, and handles the core's full-screen mode and the container's
// place around full screen.
//
// Threads: main thread.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/Class.h"
#include "runtime/Json.h"
#include "plugins/video/WXH5VideoPlayView.h"

// What the context tells its component.
class WXH5VideoContextDelegate {
 public:
  virtual ~WXH5VideoContextDelegate() = default;
  virtual void sendEvent(const std::string& name, const vor::Json* params) = 0;
  virtual void videoPlayerEnterFullScreen(int64_t interfaceOrientation) { (void)interfaceOrientation; }
  virtual void videoPlayerExitFullScreen(int64_t interfaceOrientation) { (void)interfaceOrientation; }
};

class WXH5VideoContext : public rt::Object, public WXH5VideoPlayViewDelegate {
  RT_DECLARE(WXH5VideoContext)

  // `initWithFrame:` (the rectangle is not used): the container, nothing else.
  WXH5VideoContext();
  // The container at `frame`; the player built into it the first time; the player
  // follows the container's size.
  void creatFrame(CGRect frame, rt::Ref<H5VideoPlaySetting> setting, const vor::Json* styles = nullptr);
  void destroy();
  // Only while this context holds the core's full-screen mode.
  void hideStatusBar();
  void showStatusBar();

  UIView* tVideoPlayView() const { return container_.get(); }
  WXH5VideoPlayView* videoPlayView() const { return videoPlayView_.get(); }
  bool fullScreen() const { return fullScreen_; }
  // A runtime object that also derives from WXH5VideoContextDelegate; held weakly.
  void setDelegate(rt::Object* delegate) { delegate_ = delegate; }

  // The player's reports.
  void playerViewEnterFullScreen(H5VideoPlayView* view, int64_t interfaceOrientation) override;
  int64_t playerViewExitFullScreenAt(H5VideoPlayView* view) override;
  void playerViewEnterFullScreenNoDelay(H5VideoPlayView* view, int64_t interfaceOrientation) override;
  void playerViewExitFullScreenNoDelay(H5VideoPlayView* view, int64_t interfaceOrientation) override;
  void clickEvent() override;
  void playerViewPlay(H5VideoPlayView*) override;
  void playerViewPause(H5VideoPlayView*) override;
  void playerViewEnded(H5VideoPlayView*) override;
  void playerViewPlayerError(H5VideoPlayView*, NSError*) override;
  void playerViewTimeUpdateTotal(H5VideoPlayView*, float current, float total) override;
  void playerViewBuffering(H5VideoPlayView*) override;
  void clickFullScreenEvent(const vor::Json& detail) override;
  void controlstoggleEvent(const vor::Json& detail) override;

 private:
  // Delivered to the delegate on a later turn of the main run loop.
  void sendEvt(const std::string& name, const vor::Json* params);

  rt::Ref<UIView> container_;
  rt::Ref<WXH5VideoPlayView> videoPlayView_;
  rt::WeakRef<rt::Object> delegate_;
  bool fullScreen_ = false;
  // The container's place among its siblings when full screen began.
  int64_t containerIndex_ = -1;
};
