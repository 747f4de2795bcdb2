// One web page's player: the player view, the plain container ("hosted view") that
// places it over the page, the page's event listeners, and the player's share of the
// core's full-screen mode. The video plugin (KXVideo) owns its contexts by uid.
//
// Placing: an unnamed player is put into its web view's content at creation
// (`setHostedView`); a named one is placed by the core (the window plugin's
// appendNativeView) and, at the first layout the core gives it, the container takes its
// place among its siblings and wraps it. The container's frame is the player's place;
// the view fills it.
//
// Events: one listener per (lower-case) event name: a later registration replaces the
// earlier one. Every event leaves on a later turn of the main run loop, never inside the
// call that raised it; the scheduled delivery keeps the context alive, so an event
// raised just before a close still leaves.
//
// Full screen: entering switches the core's full-screen mode on only when it was off,
// and remembers so (`fullScreen`); leaving, and destroying the context, switch it off
// again only then. Closing a player in full screen also tells the page
// "fullscreenchange" {fullScreen: false}, as leaving does.
//
// Threads: main thread. `uid` and `userId` are fixed before the plugin shares the
// context, so the plugin's synchronous lookup may read them from the page thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/UIView.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"
#include "plugins/video/H5VideoPlayView.h"
#include "plugins/video/H5VideoPlaySetting.h"

// What the context hands to its owner: an event for a page callback in a web view.
class H5VideoContextDelegate {
 public:
  virtual ~H5VideoContextDelegate() = default;
  // "sendEvent:toJsCallback:withParams:inWebview:"; `params` is null for events
  // without a payload.
  virtual void sendEventToJsCallback(const std::string& event, const std::string& callbackId,
                                     const vor::Json* params, const std::string& webviewId) {
    (void)event;
    (void)callbackId;
    (void)params;
    (void)webviewId;
  }
};

class H5VideoContext : public rt::Object, public H5VideoPlayViewDelegate {
  RT_DECLARE(H5VideoContext)

  H5VideoContext() = default;
  // "initWithFrame:withSetting:withStyles:": the player view built from the three, the
  // context its delegate, an empty container; not placed.
  static rt::Ref<H5VideoContext> contextWithFrame(CGRect frame, rt::Ref<H5VideoPlaySetting> setting,
                                                  const vor::Json& styles);

  const std::string& uid() const { return uid_; }
  const std::optional<std::string>& userId() const { return userId_; }
  void setIdentity(std::string uid, std::optional<std::string> userId) {
    uid_ = std::move(uid);
    userId_ = std::move(userId);
  }
  const std::string& webviewId() const { return webviewId_; }
  void setWebviewId(std::string id) { webviewId_ = std::move(id); }
  // A runtime object that also derives from H5VideoContextDelegate; held weakly.
  void setDelegate(rt::Object* delegate) { delegate_ = delegate; }

  H5VideoPlayView* videoPlayView() const { return videoPlayView_.get(); }
  UIView* hostedView() const { return hostedView_.get(); }
  CGRect hostedFrame() const { return hostedFrame_; }
  bool fullScreen() const { return fullScreen_; }
  bool isfist() const { return isfist_; }

  // Moves the player (in its container) into `view`, keeping the player's current
  // rectangle, now read in `view`'s space.
  void setHostedView(UIView* view);
  // The container takes `frame`; the view fills it.
  void setFrame(CGRect frame);
  void setHidden(bool hidden);
  // The core's full-screen mode while this player holds it (else nothing).
  void hideStatusBar();
  void showStatusBar();
  // Ends the player: its view's `destroy`, the container leaves its superview, the
  // core's full-screen mode is given back when this player holds it, and so is the
  // application's place for the player (`setPlayerSlot`, LMRAppContext::reservePlayer).
  void destroy();
  void setPlayerSlot(std::shared_ptr<void> slot) { playerSlot_ = std::move(slot); }

  // "setListener:forEvt:forWebviewId:": `event` is stored lower-cased.
  void setListener(const std::string& callbackId, const std::string& event, const std::string& webviewId);
  // The listener of an event (callback id, web view id), for tests and the plugin.
  std::optional<std::pair<std::string, std::string>> listener(const std::string& event) const;

  // The senders; each schedules the event for a later turn.
  void sendPlayEvt() { asyncSendEvt("play", std::nullopt); }
  void sendPauseEvt() { asyncSendEvt("pause", std::nullopt); }
  void sendEndedEvt() { asyncSendEvt("ended", std::nullopt); }
  void sendWaitingEvt() { asyncSendEvt("waiting", std::nullopt); }
  void sendErrorEvt() { asyncSendEvt("error", std::nullopt); }
  // "currentTime" is the total when the total is above 0 and the position beyond it.
  void sendTimeupdateEvtWithCurrentTime(float currentTime, float total);
  // "direction": "vertical" for orientations 1 and 2, else "horizontal".
  void sendFullscreenchangeEvtWithStatus(bool status, int64_t direction);
  void asyncSendEvt(const std::string& event, std::optional<vor::Json> params);
  // Delivers at once: to the listener of `event` when there is one with a callback id.
  void sendEvt(const std::string& event, const vor::Json* params);

  // --- H5VideoPlayViewDelegate ---------------------------------------------------------
  void playerViewEnterFullScreen(H5VideoPlayView* view, int64_t interfaceOrientation) override;
  void playerViewExitFullScreen(H5VideoPlayView* view) override;
  void onLayout_(H5VideoPlayView* view) override;
  void playerViewPlay(H5VideoPlayView*) override { sendPlayEvt(); }
  void playerViewPause(H5VideoPlayView*) override { sendPauseEvt(); }
  void playerViewEnded(H5VideoPlayView*) override { sendEndedEvt(); }
  void playerViewPlayerError(H5VideoPlayView*, NSError*) override { sendErrorEvt(); }
  void playerViewTimeUpdateTotal(H5VideoPlayView*, float current, float total) override {
    sendTimeupdateEvtWithCurrentTime(current, total);
  }
  void playerViewBuffering(H5VideoPlayView*) override { sendWaitingEvt(); }
  void clickFullScreenEvent(const vor::Json& detail) override { asyncSendEvt("fullscreenclick", detail); }
  void controlstoggleEvent(const vor::Json& detail) override { asyncSendEvt("controlstoggle", detail); }

 private:
  void fillContainer();

  std::map<std::string, std::pair<std::string, std::string>> listeners_;
  bool fullScreen_ = false;
  bool isfist_ = false;
  std::string uid_;
  std::optional<std::string> userId_;
  std::string webviewId_;
  rt::WeakRef<rt::Object> delegate_;
  rt::Ref<H5VideoPlayView> videoPlayView_;
  rt::Ref<UIView> hostedView_;
  CGRect hostedFrame_{};
  std::shared_ptr<void> playerSlot_;
};
