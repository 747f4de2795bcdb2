// The video element of natively rendered pages: one player per element, built from the
// element's camel-case attributes, driven by its exported methods ("play", "pause",
// "stop", "playbackRate", "seek", "sendDanmu", "requestFullScreen", "exitFullScreen",
// "hideStatusBar", "showStatusBar"), reporting the ten element events the page listens
// to ("play", "pause", "ended", "timeupdate", "fullscreenchange", "waiting", "error",
// "fullscreenclick", "controlstoggle", "click"), each on a later turn of the main run
// loop. A child element of type "y-scalable" lies over the picture and is sized to the
// screen in full screen; children of other types are not shown.
//
// Sources pass the web-page player's read gate (KXVideo::playerSource): a file inside
// the sandbox becomes its file address, network and stream addresses pass as they are,
// anything else (a file outside the sandbox, a FIFO, a wrapper scheme) is no source; the
// player encodes what it gets once more, keeping existing escapes. A poster, given at
// creation or changed, is read only from the sandbox.
//
// Each element holds one of the application's video player places from its creation
// (LMRAppContext::kMaxVideoPlayers, shared with web pages' players); past the bound it
// is refused, and the page's line gets the error.
//
// Threads: main thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/modules/LMRComponent.h"
#include "plugins/video/WXH5VideoContext.h"
#include "plugins/video/WXH5VideoPlaySetting.h"

class KXWXVideoComponent : public LMRComponent, public WXH5VideoContextDelegate {
  RT_DECLARE(KXWXVideoComponent)

  ~KXWXVideoComponent() override;

  bool initWithRef(const std::string& ref, const std::string& type, const vor::Json& styles,
                   const vor::Json& attributes, const std::vector<std::string>& events,
                   const std::string& instanceId) override;
  rt::Ref<UIView> loadView() override;
  void viewDidLoad() override;
  void layoutDidFinish() override;
  void updateAttributes(const vor::Json& attributes) override;
  void addEvent(const std::string& name) override;
  void removeEvent(const std::string& name) override;
  void insertSubview(LMRComponent* child, int64_t index) override;

  // The exported methods.
  void play();
  void pause();
  void stop();
  void playbackRate(const vor::Json* rate);
  void seek(const vor::Json* position);
  void sendDanmu(const vor::Json& danmu);
  void requestFullScreen(const vor::Json* options);
  void exitFullScreen();
  void hideStatusBar();
  void showStatusBar();

  static std::string convertVideoUrlString(const std::string& url);
  static std::string convertPoster(const std::string& poster);
  void setOptions(const vor::Json& options);
  void fullscreenchange(bool entering, int64_t interfaceOrientation);

  // WXH5VideoContextDelegate.
  void sendEvent(const std::string& name, const vor::Json* params) override;
  void videoPlayerEnterFullScreen(int64_t interfaceOrientation) override;
  void videoPlayerExitFullScreen(int64_t interfaceOrientation) override;

  WXH5VideoContext* videoContext() const { return videoContext_.get(); }
  const rt::Ref<WXH5VideoPlaySetting>& setting() const { return setting_; }
  bool listensTo(const std::string& name) const { return listened_.count(name) > 0; }
  LMRComponent* subCoverView() const { return subCoverView_.lock().get(); }
  CGSize initViewSize() const { return initViewSize_; }

 private:
  // `VideoPlayer`: the setting and the context, once.
  void makeContext();

  vor::Json pattributes_;
  rt::Ref<WXH5VideoPlaySetting> setting_;
  rt::Ref<WXH5VideoContext> videoContext_;
  rt::WeakRef<LMRComponent> subCoverView_;
  CGSize initViewSize_{};
  std::set<std::string> listened_;
  // The application's place for the element's player, given back with the element.
  std::shared_ptr<void> playerSlot_;
};
