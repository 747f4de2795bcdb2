// The video plugin for web pages: pages create native players (H5VideoContext) under a
// uid they choose, place, resize, hide, drive and close them, and hear their events
// through kept callbacks.
//
//   VideoPlayer                [uid, [x, y, width, height], options, name]
//   getVideoPlayerById (sync)  [name] → {"uid", "name"} ("" and "" when none)
//   resize                     [uid, [x, y, width, height]]
//   VideoPlayer_play / _pause / _stop / _show / _hide / _close / _hideStatusBar /
//   _showStatusBar / _exitFullScreen                [uid]
//   VideoPlayer_seek / _playbackRate                [uid, number ≥ 0]
//   VideoPlayer_requestFullScreen                   [uid, direction (0, 90, -90)]
//   VideoPlayer_sendDanmu                           [uid, {"text", "color", "time"}]
//   VideoPlayer_addEventListener                    [uid, event name, callback id]
//   VideoPlayer_setOptions                          [uid, {option: value, ...}]
//
// No action answers the call; a uid that names no player does nothing. With
// LMRAppContext::kMaxVideoPlayers video players open in the application (the elements'
// count too), `VideoPlayer` makes none and the system log says "the video player "<uid>"
// is not made: ..."; closing one frees its place. Frame arrays with
// fewer than four numbers read the missing ones as 0. A uid already in use closes the
// player it named first. "src" and "poster" pass through the same page-path conversion
// (`playerSource`: page paths become sandbox paths inside the application's roots;
// network and stream addresses pass unchanged; anything else becomes no source).
//
// An unnamed player is placed in the calling web view's content at once. A named one is
// placed by the page through the window plugin's appendNativeView, which asks
// `__getNativeViewById:` (uid) for the view.
//
// A web view's hide, show and close reach every player of that frame: the ones it made
// and the ones placed in it from another page (the window tells every plugin; the
// hooks pick by the frame id, made there or the view's parent).
//
// Threads: actions and the frame hooks on the main thread; `getVideoPlayerById` on the
// page thread, so the player table is locked.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/KXPlugin.h"
#include "plugins/video/H5VideoContext.h"

class NSString;

class KXVideo : public KXPlugin, public H5VideoContextDelegate {
  RT_DECLARE(KXVideo)

  KXVideo() = default;

  void VideoPlayer(KXMethod* method);
  rt::Ref<rt::Object> getVideoPlayerById(KXMethod* method);
  void resize(KXMethod* method);
  void VideoPlayer_play(KXMethod* method);
  void VideoPlayer_pause(KXMethod* method);
  void VideoPlayer_stop(KXMethod* method);
  void VideoPlayer_seek(KXMethod* method);
  void VideoPlayer_playbackRate(KXMethod* method);
  void VideoPlayer_show(KXMethod* method);
  void VideoPlayer_hide(KXMethod* method);
  void VideoPlayer_close(KXMethod* method);
  void VideoPlayer_hideStatusBar(KXMethod* method);
  void VideoPlayer_showStatusBar(KXMethod* method);
  void VideoPlayer_requestFullScreen(KXMethod* method);
  void VideoPlayer_exitFullScreen(KXMethod* method);
  void VideoPlayer_sendDanmu(KXMethod* method);
  void VideoPlayer_addEventListener(KXMethod* method);
  void VideoPlayer_setOptions(KXMethod* method);

  // The player view of `uid`, or null (the window plugin's native-view lookup).
  rt::Ref<H5VideoPlayView> __getNativeViewById(const std::string& uid) const;
  // The context of `uid`, or null.
  rt::Ref<H5VideoContext> contextForUid(const std::string& uid) const;
  // The first player whose name equals `name` without regard to case; unnamed players
  // never match.
  rt::Ref<H5VideoContext> __getVideoContextByName(const std::string& name) const;

  // Page path or address → what the player opens (see above); "" for no source.
  std::string h5Path2SysPath(const std::string& path) const;
  // The read gate of every player a page drives: network and stream addresses as they
  // are; a file source (page path, file URL, absolute path; relative ones resolved
  // against `basePath` as KWPathUtil does) as its sandbox path when the read gate passes
  // it and it is no FIFO, device or folder; anything else "" (no source). Any thread.
  static std::string playerSource(const std::string& source, const std::string& basePath, const LMRAppContext* app);

  void onAppFrameWillClose(LMRCoreAppFrame* frame) override;
  // A player is shown only while neither the frame that made it nor the one that holds
  // it is hidden, nor the web view content it sits in (setContentVisible).
  void onAppFrameDidShow(LMRCoreAppFrame* frame) override;
  void onAppFrameDidHidden(LMRCoreAppFrame* frame) override;
  void onAppFrameContentShown(LMRCoreAppFrame* frame, bool shown) override;
  void onDestroy() override;

  void sendEventToJsCallback(const std::string& event, const std::string& callbackId, const vor::Json* params,
                             const std::string& webviewId) override;

 private:
  rt::Ref<H5VideoContext> contextOf(KXMethod* method) const;
  // Closes a player: the core's window forgets its view, then it is destroyed.
  void closeContext(H5VideoContext* context);
  void __setNativeView(H5VideoContext* context, const vor::Json& style);
  void movePosition(H5VideoContext* context, const vor::Json& value);
  std::vector<rt::Ref<H5VideoContext>> contextsInAppFrame(const LMRCoreAppFrame* frame) const;
  // Hides or shows the players of `changed` (made or held there, which the hook says is
  // now hidden or not) by both their frames.
  void followFrames(const LMRCoreAppFrame* changed, bool changedHidden);

  mutable std::mutex tableMutex_;
  std::map<std::string, rt::Ref<H5VideoContext>> allVideoPlayer_;
};
