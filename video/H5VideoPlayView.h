// The player view: one per video element, for web pages; the native-page player is
// this class with a few hooks answered differently (its settings class, its events),
// never a copy.
//
// This file holds the engine side: building the playback engine for the current
// source (`createPlayView`), tearing it down, and the observations that feed the
// view. The engine is rebuilt on `stop` and on play after an engine error; each build
// makes a new VLPlayer from a fresh options object:
//   - a source starting with "/" is a file; anything else is URL-encoded
//     (qx_URLEncode) first;
//   - "rtmp"/"rtsp" sources (lower case only) are live streams: reconnect 2, vol 512,
//     rtsp over TCP, nothing else;
//   - other sources: accurate seeking, the application's user agent in place of the
//     engine's own, the source's cookies ("Cookie:" line), page headers (a key that is
//     some spelling of "User-Agent" sets "user-agent"; the rest become "k:v\r\n" lines
//     that replace the cookie line), vol 256;
//   - then the page's advanced entries, so they may override the above (the engine
//     still refuses keys that weaken input security, see VLPlayerOptions.h).
// Page header keys or values holding CR or LF are dropped before they are joined into
// lines (a joined line could not be told from an injected one).
//
// Observations: the four engine notifications, for the current engine only (the
// registrations of a previous engine are ended when the next one is observed), and the
// system output volume, registered once per view; an unmuted player follows the system
// volume.
//
// Threads: main thread. The source's recorded rotation is read on a global queue;
// its answer is applied on the main thread to whatever engine is current then.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "packages/playback/VLPlayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/UIView.h"
#include "video/H5SwitchButton.h"
#include "video/H5SystemVolume.h"
#include "video/H5VideoPlaySetting.h"

class H5VideoPlayView : public UIView {
  RT_DECLARE(H5VideoPlayView)

  H5VideoPlayView(CGRect frame, rt::Ref<H5VideoPlaySetting> setting);
  ~H5VideoPlayView() override;

  const rt::Ref<H5VideoPlaySetting>& setting() const { return setting_; }
  const rt::Ref<VLPlayer>& videoPlayer() const { return videoPlayer_; }
  bool isStreamVideo() const { return isStreamVideo_; }
  int64_t timerCount() const { return timerCount_; }
  H5SwitchButton* muteButton();

  void createPlayView();
  void destroyPlayView();
  void setAdvancedOptions(VLPlayerOptions* options);
  void installMovieNotificationObservers();
  void removeMovieNotificationObservers();
  // Rotates the picture as the source's recorded orientation asks (global queue, then
  // main).
  void adapterVideoDirection();

  // The application's user agent (default: the web engine's own); set by the owner.
  std::function<std::string()> currentUserAgent;

  // 3 → +π/2, 2 → −π/2, 1 → π, 0 → none: from the source's display rotation.
  // Blocks (it opens the source); any thread.
  static int64_t orientationTypeForPath(const std::string& pathOrURL);
  static double rotationForOrientationType(int64_t type);

  // The options the current engine was built from.
  const rt::Ref<VLPlayerOptions>& engineOptionsForTesting() const { return engineOptions_; }
  int64_t orientationTypeForTesting() const { return orientationType_; }

  void layoutSubviews() override;

 protected:
  // Engine observations (the playback core answers them).
  virtual void loadStateDidChange(const vor::Notification&) {}
  virtual void moviePlayBackDidFinish(const vor::Notification&) {}
  virtual void mediaIsPreparedToPlayDidChange(const vor::Notification&) {}
  virtual void moviePlayBackStateDidChange(const vor::Notification&) {}
  void outputVolumeDidChange(float volume);

  rt::Ref<H5VideoPlaySetting> setting_;
  rt::Ref<VLPlayer> videoPlayer_;
  bool isStreamVideo_ = false;
  int64_t timerCount_ = 0;

 private:
  void applyOrientation(int64_t type);
  void addPageHeaders(VLPlayerOptions* options);

  rt::Ref<VLPlayerOptions> engineOptions_;
  rt::Ref<H5SwitchButton> muteButton_;
  std::vector<vor::NotificationCenter::Token> engineObservations_;
  std::optional<H5SystemVolume::Token> volumeObservation_;
  int64_t orientationType_ = 0;
};
