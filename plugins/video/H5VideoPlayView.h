// The player view: one per video element, for web pages; the native-page player is
// this class with a few hooks answered differently (its settings class, its events),
// never a copy.
//
// Built by `playViewWithFrame` (the top and bottom bars, the engine, the poster and
// centre button, the recognizers, the application observations). Its files split by
// concern:
//   H5VideoPlayView.cpp            the engine: building it for the current source,
//                                  tearing it down, observing it
//   H5VideoPlayView+Playback.cpp   play, pause, stop, seek, the engine's states, the
//                                  4 Hz time update, the end (loop or repeat view),
//                                  danmaku, runtime option changes, hide/show, the
//                                  application going inactive, destroy
//   H5VideoPlayView+Controls.cpp   the bars and their controls, their layout, the 8 s
//                                  hide, the buffering indicator, the control actions
//   H5VideoPlayView+Gestures.cpp   tap (bars), double tap (play/pause), pan (seek;
//                                  brightness and volume in full screen)
//   H5VideoPlayView+FullScreen.cpp full screen: the key window, the orientation through
//                                  the core, the shared overlays, and leaving again
//
// Playback: the engine's reports drive the view. Playing starts the 4 Hz time
// updates (on the main run loop, so the virtual clock in tests) and runs a pending
// seek on the next turn; paused, interrupted, stopped and the end stop them. The end
// of a source that is not a live stream resets the controls, then replays after 1.0 s
// (loop) or shows the repeat view. `stop` rebuilds the engine at the start and leaves
// nothing to resume: the playing flag is cleared, so the application's return does
// not start it again.
//
// Ownership: the display link, the loop replay, the pending seek and the danmaku
// flush hold the view weakly; the 8 s hide keeps it until it runs or is cancelled.
// `destroy` ends all of them and lets the engine go.
//
// Full screen: while in it the view is a subview of the key window, and the core's
// temporary orientation mask, screen lock and home-indicator hiding are set. Leaving
// (the toggle, the back button, `requestFullScreen` again, `exitFullScreenForjs`)
// clears them and hands the view back to the owner (`playerViewExitFullScreen`).
// `destroy`, and the view's end, clear them too and turn the interface back, so a
// player closed in full screen leaves nothing locked; they do not tell the owner.
//
// The engine part: the engine is rebuilt on `stop` and on play after an engine error;
// each build makes a new VLPlayer from a fresh options object:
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
#include <memory>
#include <optional>
#include <string>

#include "core/web/LMRNView.h"
#include "packages/playback/VLPlayer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "plugins/video/H5DanmakuManager.h"
#include "plugins/video/H5SwitchButton.h"
#include "plugins/video/H5SystemVolume.h"
#include "plugins/video/H5UIDirectionGestureRecognizer.h"
#include "plugins/video/H5VideoPlayOverlayView.h"
#include "plugins/video/H5VideoPlaySetting.h"

class H5VideoBrightnessView;
class H5VideoPlayView;
class H5VideoVolumeView;
class LMRCoreAppFrame;

// What the view reports to its owner (the player context), on the main thread. The
// first three are required; the others default to nothing.
class H5VideoPlayViewDelegate {
 public:
  virtual ~H5VideoPlayViewDelegate() = default;
  virtual void playerViewEnterFullScreen(H5VideoPlayView* view, int64_t interfaceOrientation) = 0;
  virtual void playerViewExitFullScreen(H5VideoPlayView* view) = 0;
  virtual void onLayout_(H5VideoPlayView* view) = 0;
  // Every `__play` with an engine, also when it already played.
  virtual void playerViewPlay(H5VideoPlayView*) {}
  virtual void playerViewPause(H5VideoPlayView*) {}
  // A source that is not a live stream played to its end.
  virtual void playerViewEnded(H5VideoPlayView*) {}
  // Play without an engine (URL error domain, -1, "file not found"), or the engine
  // ended with an error (null).
  virtual void playerViewPlayerError(H5VideoPlayView*, NSError*) {}
  // 4 times a second while playing: whole seconds.
  virtual void playerViewTimeUpdateTotal(H5VideoPlayView*, float current, float total) {
    (void)current;
    (void)total;
  }
  virtual void playerViewBuffering(H5VideoPlayView*) {}
  // A tap in full screen: {"detail": {"screenX", "screenY" (in the view), "screenWidth",
  // "screenHeight" (the main screen's bounds)}}.
  virtual void clickFullScreenEvent(const vor::Json&) {}
  // {"detail": {"show": bool}} whenever the bars are shown or hidden.
  virtual void controlstoggleEvent(const vor::Json&) {}
};

// The native-page player's owner: the same reports, plus a tap, the full-screen turns
// as they happen, and leaving full screen answers where the view's container goes
// back among its siblings.
class WXH5VideoPlayViewDelegate : public H5VideoPlayViewDelegate {
 public:
  void playerViewExitFullScreen(H5VideoPlayView*) final {}
  void onLayout_(H5VideoPlayView*) final {}
  virtual int64_t playerViewExitFullScreenAt(H5VideoPlayView* view) = 0;
  // Every single tap the view's tap recognizer receives, before its own handling.
  virtual void clickEvent() {}
  virtual void playerViewEnterFullScreenNoDelay(H5VideoPlayView*, int64_t) {}
  virtual void playerViewExitFullScreenNoDelay(H5VideoPlayView*, int64_t) {}
};

class H5VideoPlayView : public LMRNView, public H5VideoPlayOverlayDelegate, public UIGestureRecognizerDelegate {
  RT_DECLARE(H5VideoPlayView)

  // `initWithFrame:withSetting:withStyles:`: the view fully built. The styles are kept
  // as the native view's options.
  static rt::Ref<H5VideoPlayView> playViewWithFrame(CGRect frame, rt::Ref<H5VideoPlaySetting> setting,
                                                    const vor::Json* styles = nullptr);
  // Only the fields: no controls, no engine (`createPlayView` builds one).
  H5VideoPlayView(CGRect frame, rt::Ref<H5VideoPlaySetting> setting);
  ~H5VideoPlayView() override;

  const rt::Ref<H5VideoPlaySetting>& setting() const { return setting_; }
  const rt::Ref<VLPlayer>& videoPlayer() const { return videoPlayer_; }
  bool isStreamVideo() const { return isStreamVideo_; }
  int64_t timerCount() const { return timerCount_; }
  H5SwitchButton* muteButton();

  // A runtime object that also derives from H5VideoPlayViewDelegate; held weakly.
  void setDelegate(rt::Object* delegate) { delegate_ = delegate; }
  rt::Ref<LMRCoreAppFrame> appFrame() const;
  void setAppFrame(LMRCoreAppFrame* frame);

  // --- engine ------------------------------------------------------------------------
  void createPlayView();
  void destroyPlayView();
  void setAdvancedOptions(VLPlayerOptions* options);
  void installMovieNotificationObservers();
  void removeMovieNotificationObservers();
  // Rotates the picture as the source's recorded orientation asks: probed in the
  // probes' bounded queue of the process (`orientationQueue`; refused past it, the
  // picture stays upright and the system log says why), applied on the main thread.
  void adapterVideoDirection();
  static constexpr size_t kMaxQueuedProbes = 16;
  static vor::BoundedQueue& orientationQueue();

  // The application's user agent (default: the web engine's own); set by the owner.
  std::function<std::string()> currentUserAgent;

  // 3 → +π/2, 2 → −π/2, 1 → π, 0 → none: from the source's display rotation.
  // Blocks (it opens the source); any thread.
  static int64_t orientationTypeForPath(const std::string& pathOrURL);
  static double rotationForOrientationType(int64_t type);

  // --- playback ------------------------------------------------------------------------
  // The page's operations. `play` answers the error (no engine) through the delegate;
  // `stop` rebuilds the engine at the start, clears the playing flag and stops the
  // time updates, so a stopped player stays stopped when the application comes back.
  void play();
  void pause();
  void stop();
  // Seconds: at once while playing, else when the engine next reports playing (one
  // pending seek; a later one replaces it).
  void seek(float position);
  void playbackReate(float rate);
  // Starts without touching the toggle or the recognizers; false without an engine.
  bool __play();
  void __pause();

  // Danmaku sent while the player does not play wait for it, at most
  // DanmakuView::kMaxWaiting of them (later ones are dropped, as the view drops them).
  void sendDanmaku(const vor::Json& danmaku);
  void __sendDanmaku(const vor::Json& danmaku);
  void appendDuma(const vor::Json& list);
  void clearDanmaku();
  size_t dumaCount() const { return dumaLists_.size(); }
  H5DanmakuManager* danmakuManager();

  // A runtime option change from the page (keys in lower case; see the .cpp's table).
  virtual void setControlValue(const vor::Json& value, const std::string& key);
  // Plays when nothing has started yet and the setting asks for autoplay.
  void prepareAutoPlay();
  // Stops everything, lets the engine go and leaves the superview. The view stays
  // usable only to answer "file not found" to a later play.
  void destroy();

  // Whole seconds as "mm:ss", or "h:mm:ss" from an hour on.
  static std::string foramtStringByPosition(int64_t seconds);
  // The total the controls and the time reports use: the setting's duration truncated
  // when above 0, else the engine's rounded.
  int64_t totalSeconds() const;

  // Hooks the core calls.
  void onLayout_() override;
  virtual void updateLayout();
  virtual void qx_setHidden(bool hidden);
  void setFrame(CGRect frame) override;
  void safeAreaInsetsDidChange() override;
  void layoutSubviews() override;

  // --- controls --------------------------------------------------------------------
  void showBar();
  void hideBar();
  void hideBarDelay();
  void cancelHideBar();
  void resetUI();
  void turnOnPlayPauseButton(bool on);
  void turnOnFullScreenSwitchButton(bool on);
  void showBuffuingView();
  void dismissBuffuingView();
  void onStatusBarOrientationChange();
  void doBottomBarConstraint();
  void doBottomBarBackViewConstraint(bool shown);
  void doTopBarBackViewConstraint(bool shown);
  void manualSliderValueStart();
  void manualSliderValueEnd();
  // Created on first use, on top of the view.
  H5VideoPlayOverlayView* videoPlayOverlayView();
  // Enables the tap and pan recognizers.
  void activeUI();
  void onClickRepeatPlay() override;

  // Control actions.
  void onClickPlayPauseSwitchButton();
  void onClickCenterPlayPauseSwitchButton();
  void onClickisMuteSwitchButton();
  void onDanmuSwitchViewValueChanged();
  void onClickEnterFullScreenButton();
  void onBackFullButtonClick();
  void onSliderTouchDown();
  void onSliderValueChange();
  void onSliderTouchUp();

  // The controls (null before `playViewWithFrame` built them).
  UIView* topView() const { return topView_.get(); }
  UIButton* backFullButton() const { return backFullButton_.get(); }
  UILabel* titleLabel() const { return titleLabel_.get(); }
  UIView* bottomBarBackView() const { return bottomBarBackView_.get(); }
  UIView* bottomBarView() const { return bottomBarView_.get(); }
  H5SwitchButton* playAndPauseButton() const { return playAndPauseButton_.get(); }
  H5SwitchButton* fullScreenSwitchButton() const { return fullScreenSwitchButton_.get(); }
  UISlider* slider() const { return slider_.get(); }
  UILabel* playTimeLabel() const { return playTimeLabel_.get(); }
  UILabel* durationLabel() const { return durationLabel_.get(); }
  H5DanmuSwitchView* danmuSwitchView() const { return danmuSwitchView_.get(); }
  UIButton* centerPlayButton() const { return centerPlayButton_.get(); }
  UIImageView* thumbImageView() const { return thumbImageView_.get(); }
  H5VideoPlayOverlayView* existingOverlay() const { return videoPlayOverlayView_.get(); }
  UITapGestureRecognizer* tapGesture() const { return tapGesture_.get(); }
  H5UIDirectionGestureRecognizer* directionGesture() const { return directionGesture_.get(); }

  bool isPlaying() const { return isPlaying_; }
  bool isFirst() const { return isFirst_; }
  bool isPlayError() const { return isPlayError_; }
  bool isShowBuffingView() const { return isShowBuffingView_; }
  bool isFullScreen() const { return isFullScreen_; }
  bool isPeriodicUpdateRunning() const { return displayLink_ && !displayLinkPaused_; }

  // --- gestures ------------------------------------------------------------------------
  // One step of a dragged value: value + (delta / reference × max) × 1.5, the product
  // in single and the sum in double precision, raised to `minValue` and then lowered to
  // `maxValue`. A zero reference (a view of zero size) moves nothing; never NaN.
  static float newValue(float value, float delta, float reference, float minValue, float maxValue);
  // No touch inside the bottom band: it belongs to the controls.
  bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer* recognizer, UITouch* touch) override;
  // Always: the player's gestures work together and with the page's scrolling.
  bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer*,
                                                                          UIGestureRecognizer*) override;

  // --- full screen ---------------------------------------------------------------------
  // Enters full screen for the direction (1 → landscape left, 2 → landscape right,
  // anything else → portrait), or leaves it when in full screen. The owner hears
  // `playerViewEnterFullScreen` 0.3 s later (the turn's time).
  virtual void requestFullScreen(int64_t direction);
  // The page's request to leave: the leave sequence, also when not in full screen.
  void exitFullScreenForjs();
  void exitFullScreen();
  void setFullScreenLayout(int64_t interfaceOrientation);
  void setExitFullScreenLayout();
  void transformWithOrientation(int64_t interfaceOrientation);
  void transformWithOrientationWithExitFullScreen(int64_t interfaceOrientation);
  // The native page's leave: the container goes back to `index` among its siblings,
  // at once without a turn, else when the 0.3 s turn back ends.
  void transformWithOrientationWithExitFullScreen(int64_t interfaceOrientation, int64_t index);
  static rt::Ref<UIWindow> hostWindow();
  static H5VideoBrightnessView* brightnessView();
  static H5VideoVolumeView* volumeView();
  // The full-screen orientation of the current or last full screen (3 before any).
  int64_t oldinterfaceOrientation() const { return oldinterfaceOrientation_; }
  // The status-bar orientation when full screen was entered (0 before any).
  int64_t afterInterfaceOrientation() const { return afterInterfaceOrientation_; }

  // --- tests ---------------------------------------------------------------------------
  // Every engine of every view is made by `factory` while set (null: the real one).
  using EngineFactory = std::function<rt::Ref<VLPlayer>(const std::string& url, const VLPlayerOptions* options)>;
  static void setEngineFactoryForTesting(EngineFactory factory);
  // The options the current engine was built from.
  const rt::Ref<VLPlayerOptions>& engineOptionsForTesting() const { return engineOptions_; }
  int64_t orientationTypeForTesting() const { return orientationType_; }
  // Full screen itself (rotation, the window) is the full-screen mode's; this sets the
  // flag the layout reads.
  void setFullScreenForTesting(bool on) { isFullScreen_ = on; }
  // One periodic update, as the display link makes it.
  void videoPlayerisPlaying();

 protected:
  // The native-page variant: the same player with the differences of that host (its
  // overlays, source handling, gestures, full-screen sequence, teardown); set by the
  // subclass before `setUp`.
  bool nativePage_ = false;
  H5VideoVolumeView* volumeOverlay() const;
  H5VideoBrightnessView* brightnessOverlay() const;
  // The native-page owner, when the view has one.
  void tellNativeDelegate(const std::function<void(WXH5VideoPlayViewDelegate&)>& call);

  // Built once, after the constructor, so a subclass's overrides take part.
  virtual void setUp(const vor::Json* styles);

  // Engine observations.
  virtual void loadStateDidChange(const vor::Notification&);
  virtual void moviePlayBackDidFinish(const vor::Notification&);
  virtual void mediaIsPreparedToPlayDidChange(const vor::Notification&);
  virtual void moviePlayBackStateDidChange(const vor::Notification&);
  void outputVolumeDidChange(float volume);

  // The end of a source that is not a stream: loop, or the repeat view.
  virtual void doVideoPlayStop();
  // The application.
  void appDidEnterBackground();
  void appDidEnterPlayground();

  // The recognizers' actions (+Gestures.cpp).
  virtual void singleTap(UIGestureRecognizer* recognizer);
  virtual void doubleTap(UIGestureRecognizer* recognizer);
  virtual void directionGestureAction(H5UIDirectionGestureRecognizer* recognizer);

  // Calls the owner when it is one (it and the view kept alive meanwhile).
  void tellDelegate(const std::function<void(H5VideoPlayViewDelegate&)>& call);

  rt::Ref<H5VideoPlaySetting> setting_;
  rt::Ref<VLPlayer> videoPlayer_;
  bool isStreamVideo_ = false;
  int64_t timerCount_ = 0;
  bool isFullScreen_ = false;

 private:
  void applyOrientation(int64_t type);
  // The core's part of leaving full screen, for a view that is closed in it: mask,
  // screen lock, home indicator, the frame's layout and the interface's orientation.
  void leaveFullScreenForClose();
  void addPageHeaders(VLPlayerOptions* options);

  // Controls (+Controls.cpp).
  void initTopBar();
  void initBottomBar();
  void setUpBottomBar();
  void initOtherView();
  void createThumbImageView();
  void applyPosterContentMode();
  void doConstraintAnimation();
  void toggleEvent(bool show);

  // Periodic update (+Playback.cpp).
  void runPeriodicUpdate();
  void pausePeriodicUpdate();
  void cleanPeriodicUpdate();

  rt::Ref<VLPlayerOptions> engineOptions_;
  rt::Ref<H5SwitchButton> muteButton_;
  std::vector<vor::NotificationCenter::Token> engineObservations_;
  std::vector<vor::NotificationCenter::Token> appObservations_;
  std::optional<H5SystemVolume::Token> volumeObservation_;
  int64_t orientationType_ = 0;

  rt::WeakRef<rt::Object> delegate_;
  rt::WeakRef<LMRCoreAppFrame> appFrame_;

  rt::Ref<UIView> topView_;
  rt::Ref<UIButton> backFullButton_;
  rt::Ref<UILabel> titleLabel_;
  rt::Ref<UIView> bottomBarBackView_;
  rt::Ref<UIView> bottomBarView_;
  rt::Ref<H5SwitchButton> playAndPauseButton_;
  rt::Ref<H5SwitchButton> fullScreenSwitchButton_;
  rt::Ref<UISlider> slider_;
  rt::Ref<UILabel> playTimeLabel_;
  rt::Ref<UILabel> durationLabel_;
  rt::Ref<H5DanmuSwitchView> danmuSwitchView_;
  rt::Ref<H5DanmakuManager> danmakuManager_;
  rt::Ref<UIImageView> thumbImageView_;
  rt::Ref<UIButton> centerPlayButton_;
  rt::Ref<H5VideoPlayOverlayView> videoPlayOverlayView_;
  rt::Ref<UITapGestureRecognizer> tapGesture_;
  rt::Ref<UITapGestureRecognizer> doubleGesture_;
  rt::Ref<H5UIDirectionGestureRecognizer> directionGesture_;

  int64_t afterInterfaceOrientation_ = 0;
  int64_t oldinterfaceOrientation_ = 3;
  bool lockAutoUpdateSlider_ = false;
  bool isFirst_ = true;
  bool isPlaying_ = false;
  bool restorePlay_ = false;
  bool isPlayError_ = false;
  bool isShowBuffingView_ = false;
  bool isShowBuffingView2_ = false;
  bool isPlayLoopRun_ = false;
  bool isPlayAfterShow_ = false;
  float lastSlideProgress_ = 0;
  std::vector<vor::Json> dumaLists_;
  std::function<void()> seekPostionBlock_;
  std::unique_ptr<vor::DisplayLink> displayLink_;
  bool displayLinkPaused_ = true;
  vor::WorkId loopReplay_ = 0;
};
