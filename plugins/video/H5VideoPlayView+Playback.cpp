// The player's playback core: the page's operations, the engine's states, the time
// updates, the end of playback, danmaku, runtime option changes, and the view's
// reactions to being hidden and to the application going inactive.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/base/KXPluginParamHelper.h"
#include "core/data/QXColorCSS.h"
#include "core/data/QXLocalizable.h"
#include "core/web/LMRCoreAppFrame.h"
#include "packages/layout/LayoutConstraint.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "plugins/video/H5VideoPlayView.h"
#include "plugins/video/H5VideoPoster.h"

namespace {

// Whole seconds of a reading that may be anything a source says (NaN, infinite, huge).
int64_t truncatedSeconds(double seconds) {
  // Infinity stops here too, so a source without an end reads as 0 rather than as the ceiling on
  // the next line. 12.9 gives 12, and a negative reading gives 0.
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  // The bound comes before the cast because converting a double that does not fit in int64_t is
  // undefined in C++.
  if (seconds >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int64_t>(seconds);
}

// Half a second rounds up: 12.4 becomes 12.9 and truncates to 12, while 12.5 becomes 13. NaN and
// infinity survive the addition and still end as 0.
int64_t roundedSeconds(double seconds) { return truncatedSeconds(seconds + 0.5); }

// The platform's "number" values: numbers and booleans.
bool isNumber(const vor::Json& v) { return v.is_number() || v.is_boolean(); }
bool truth(const vor::Json& v) { return KXPluginParamHelper::getBoolValue(&v, false); }

// The sizes must be compared first, since std::equal is given no end for b. The cast to unsigned
// char is needed because tolower is undefined for a negative char, which a byte of UTF-8 text can
// be.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

rt::Ref<H5VideoPlayView> H5VideoPlayView::playViewWithFrame(CGRect frame, rt::Ref<H5VideoPlaySetting> setting,
                                                            const vor::Json* styles) {
  // setUp runs once the view is already held by a reference, not inside the constructor, because
  // it hands the view out to recognizers and the notification center.
  auto view = rt::make<H5VideoPlayView>(frame, std::move(setting));
  view->setUp(styles);
  return view;
}

// The styles are applied before anything is built, so the bars and the engine are created with
// setting_ already holding the page's options. Danmaku from the settings only joins the waiting
// queue here and is shown after the first successful play.
void H5VideoPlayView::setUp(const vor::Json* styles) {
  VOR_CHECK_MAIN_THREAD("H5VideoPlayView::setUp");
  if (styles) setOptions(*styles);
  setClipsToBounds(true);
  if (setting_->danmuList) appendDuma(*setting_->danmuList);
  setBackgroundColor(UIColor::blackColor());

  initTopBar();
  initBottomBar();
  createPlayView();
  setUpBottomBar();
  doBottomBarConstraint();
  initOtherView();

  afterInterfaceOrientation_ = 0;
  oldinterfaceOrientation_ = 3;

  // Each recognizer calls back through a bare this and also has the view as its delegate, so the
  // touch filtering in the gesture methods applies to all three.
  tapGesture_ = rt::make<UITapGestureRecognizer>(this, [this](UIGestureRecognizer* g) { singleTap(g); });
  tapGesture_->setNumberOfTapsRequired(1);
  tapGesture_->setDelegate(this);
  addGestureRecognizer(tapGesture_.get());
  doubleGesture_ = rt::make<UITapGestureRecognizer>(this, [this](UIGestureRecognizer* g) { doubleTap(g); });
  doubleGesture_->setNumberOfTapsRequired(2);
  doubleGesture_->setDelegate(this);
  addGestureRecognizer(doubleGesture_.get());
  if (!directionGesture_) {
    directionGesture_ = rt::make<H5UIDirectionGestureRecognizer>(
        this, [this](H5UIDirectionGestureRecognizer* g) { directionGestureAction(g); }, "directionGesture:");
    directionGesture_->setDelegate(this);
    addGestureRecognizer(directionGesture_.get());
  }

  // The lambdas capture a bare this, so the tokens are kept in appObservations_ for destroy to
  // remove. Despite the names of the methods they call, the first two events are resigning and
  // becoming active, which iOS also sends for short interruptions that never reach the background.
  auto& center = vor::NotificationCenter::defaultCenter();
  appObservations_.push_back(center.addObserver(this, UIApplicationWillResignActiveNotification, nullptr,
                                                [this](const vor::Notification&) { appDidEnterBackground(); }));
  appObservations_.push_back(center.addObserver(this, UIApplicationDidBecomeActiveNotification, nullptr,
                                                [this](const vor::Notification&) { appDidEnterPlayground(); }));
  // A natively rendered page's player does not watch the status bar's turns.
  if (!nativePage_) {
    appObservations_.push_back(center.addObserver(this, UIApplicationWillChangeStatusBarOrientationNotification,
                                                  nullptr,
                                                  [this](const vor::Notification&) { onStatusBarOrientationChange(); }));
  }
  // isFirst_ lets a layout start autoplay until a play has gone through, and isPlayLoopRun_ holds
  // back the initial-time seek until the engine first reports playing.
  isFirst_ = true;
  isPlayLoopRun_ = false;
}

void H5VideoPlayView::tellDelegate(const std::function<void(H5VideoPlayViewDelegate&)>& call) {
  // Held for the call: an owner may let the view go from inside it.
  rt::Ref<rt::Object> owner = delegate_.lock();
  rt::Ref<H5VideoPlayView> self(this);
  // delegate_ is a weak, untyped reference: if the owner is gone or does not implement this
  // interface, the event is dropped without an error.
  if (auto* d = dynamic_cast<H5VideoPlayViewDelegate*>(owner.get())) call(*d);
}

// Asks the same owner for the other interface, so a single delegate object may implement one or
// both.
void H5VideoPlayView::tellNativeDelegate(const std::function<void(WXH5VideoPlayViewDelegate&)>& call) {
  rt::Ref<rt::Object> owner = delegate_.lock();
  rt::Ref<H5VideoPlayView> self(this);
  if (auto* d = dynamic_cast<WXH5VideoPlayViewDelegate*>(owner.get())) call(*d);
}

rt::Ref<LMRCoreAppFrame> H5VideoPlayView::appFrame() const { return appFrame_.lock(); }
void H5VideoPlayView::setAppFrame(LMRCoreAppFrame* frame) { appFrame_ = frame; }

// --- play, pause, stop, seek ------------------------------------------------------------

void H5VideoPlayView::play() {
  // When there is no engine, __play has already reported the error and the button stays as it was.
  // On success the pan recognizer is switched on again, because doVideoPlayStop turns it off at
  // the end of a video.
  if (__play()) {
    if (directionGesture_) directionGesture_->setEnabled(true);
    if (videoPlayOverlayView_) videoPlayOverlayView_->hideRepeatView();
    turnOnPlayPauseButton(true);
  }
  // An explicit play or pause overrides the resume that qx_setHidden may have left pending.
  isPlayAfterShow_ = false;
}

// Returns false only when there is no engine. Otherwise it replaces an engine that failed,
// prepares one that is not ready, starts it, and flushes the waiting danmaku. If the engine
// already plays, it is left alone, but the flush and the delegate's event still happen.
bool H5VideoPlayView::__play() {
  VOR_CHECK_MAIN_THREAD("H5VideoPlayView::play");
  if (!videoPlayer_) {
    auto error = NSError::errorWithDomain(
        NSURLErrorDomain, -1,
        vor::Json{{NSLocalizedDescriptionKey, QXLocalizable::userLocalizedStringForKey("file not found")}});
    tellDelegate([&](H5VideoPlayViewDelegate& d) { d.playerViewPlayerError(this, error.get()); });
    return false;
  }
  if (videoPlayOverlayView_) videoPlayOverlayView_->hideRepeatView();
  if (centerPlayButton_) centerPlayButton_->setHidden(true);

  if (videoPlayer_->playbackState() != VLPlaybackStatePlaying) {
    // The flag comes from moviePlayBackDidFinish. stop swaps the failed engine for a new one, so
    // videoPlayer_ is checked again on each use below.
    if (isPlayError_) {
      isPlayError_ = false;
      stop();
    }
    if (videoPlayer_ && !videoPlayer_->isPreparedToPlay()) {
      showBuffuingView();
      videoPlayer_->prepareToPlay();
    }
    if (videoPlayer_) videoPlayer_->play();
    isFirst_ = false;
  }

  // The flush waits for a later turn of the main queue, by which time the view may be gone, hence
  // the weak reference.
  rt::WeakRef<H5VideoPlayView> weak(this);
  vor::mainQueue().async([weak] {
    rt::Ref<H5VideoPlayView> self = weak.lock();
    if (!self) return;
    // The queue is emptied before the loop, so nothing that happens while sending can alter the
    // vector being walked. Items go straight to __sendDanmaku, which does not check the playback
    // state, so none can land back in the queue.
    std::vector<vor::Json> queued = std::move(self->dumaLists_);
    self->dumaLists_.clear();
    for (const vor::Json& d : queued) self->__sendDanmaku(d);
  });

  // This reports that play was requested. The engine's own start arrives later, in
  // moviePlayBackStateDidChange.
  tellDelegate([&](H5VideoPlayViewDelegate& d) { d.playerViewPlay(this); });
  return true;
}

void H5VideoPlayView::pause() {
  turnOnPlayPauseButton(false);
  __pause();
  isPlayAfterShow_ = false;
}

// isPlaying_ is not touched here; it falls when the engine reports the paused state.
void H5VideoPlayView::__pause() {
  dismissBuffuingView();
  if (videoPlayer_) videoPlayer_->pause();
  tellDelegate([&](H5VideoPlayViewDelegate& d) { d.playerViewPause(this); });
}

// Stopping replaces the engine instead of halting it. The new one is unprepared, so the next
// __play has to prepare it, and setControlValue uses this to move to a new url.
void H5VideoPlayView::stop() {
  VOR_CHECK_MAIN_THREAD("H5VideoPlayView::stop");
  resetUI();
  destroyPlayView();
  createPlayView();
  isPlayAfterShow_ = false;
  // A stopped player stays stopped: neither the application's return nor the time
  // updates of the new, unprepared engine may act as if it still played.
  isPlaying_ = false;
  restorePlay_ = false;
  pausePeriodicUpdate();
}

// Acts at once only while isPlaying_ is set. Otherwise the position waits in seekPostionBlock_ for
// the next playing report. There is one slot, so seeking to 30 and then to 50 while paused applies
// only 50.
void H5VideoPlayView::seek(float position) {
  if (isPlaying_) {
    showBuffuingView();
    if (videoPlayer_) videoPlayer_->setCurrentPlaybackTime(position);
    return;
  }
  rt::WeakRef<H5VideoPlayView> weak(this);
  if (nativePage_) {
    // Run inside the playing report itself, no later turn.
    seekPostionBlock_ = [weak, position] {
      rt::Ref<H5VideoPlayView> self = weak.lock();
      if (!self || !self->videoPlayer_) return;
      self->showBuffuingView();
      self->videoPlayer_->setCurrentPlaybackTime(position);
    };
    return;
  }
  seekPostionBlock_ = [weak, position] {
    vor::mainQueue().async([weak, position] {
      rt::Ref<H5VideoPlayView> self = weak.lock();
      if (self && self->videoPlayer_) self->videoPlayer_->setCurrentPlaybackTime(position);
    });
  };
}

void H5VideoPlayView::playbackReate(float rate) {
  // No field keeps the rate, so without an engine the call has no effect.
  if (videoPlayer_) videoPlayer_->setPlaybackRate(rate);
}

// --- the engine's notifications ------------------------------------------------------

void H5VideoPlayView::loadStateDidChange(const vor::Notification&) {
  if (!videoPlayer_) return;
  const int load = videoPlayer_->loadState();
  // The whole mask is compared, so the poster is hidden here only when exactly these two bits are
  // set. Any other mask with PlaythroughOK ends the buffering view instead, and Stalled counts
  // only when PlaythroughOK is absent.
  if (load == (VLLoadStatePlayable | VLLoadStatePlaythroughOK)) {
    if (thumbImageView_ && !thumbImageView_->isHidden()) thumbImageView_->setHidden(true);
  } else if (load & VLLoadStatePlaythroughOK) {
    dismissBuffuingView();
  } else if (load & VLLoadStateStalled) {
    showBuffuingView();
    tellDelegate([&](H5VideoPlayViewDelegate& d) { d.playerViewBuffering(this); });
  }
}

void H5VideoPlayView::mediaIsPreparedToPlayDidChange(const vor::Notification&) {
  // The slider stands for the whole group: the two time labels are used below without checks of
  // their own, so they must exist whenever it does.
  if (!slider_) return;
  if (isStreamVideo_) {
    durationLabel_->setHidden(true);
    slider_->setHidden(true);
    playTimeLabel_->setHidden(true);
    slider_->setEnabled(false);
    return;
  }
  const int64_t total = totalSeconds();
  slider_->setEnabled(true);
  slider_->setMinimumValue(0);
  // The slider's range is in seconds, which is why the time updates and the pan gesture can pass
  // it plain seconds.
  slider_->setMaximumValue(static_cast<float>(total));
  durationLabel_->setText(foramtStringByPosition(total));
  // Only the showing side is handled; with the option off, the controls keep whatever visibility
  // they had.
  if (setting_->isShowProgress) {
    durationLabel_->setHidden(false);
    slider_->setHidden(false);
    playTimeLabel_->setHidden(false);
  }
}

void H5VideoPlayView::moviePlayBackStateDidChange(const vor::Notification&) {
  if (!videoPlayer_) return;
  switch (videoPlayer_->playbackState()) {
    case VLPlaybackStateStopped:
      pausePeriodicUpdate();
      break;
    case VLPlaybackStatePlaying:
      dismissBuffuingView();
      // Must be set before the seeks below: seek would otherwise store the initial time for a
      // later playing report instead of applying it.
      isPlaying_ = true;
      runPeriodicUpdate();
      if (!isPlayLoopRun_) {
        isPlayLoopRun_ = true;
        // Guarded by isPlayLoopRun_, so resuming after a pause does not jump back to the initial
        // time. A pending seek runs after this one and wins: with an initial time of 20 and a
        // pending 45, playback ends up at 45.
        if (setting_->initialTime > 0) seek(setting_->initialTime);
        if (slider_) slider_->setEnabled(true);
      }
      // The native-page player keeps a seek pending for a stream, or until the engine
      // itself says it plays.
      if (seekPostionBlock_ && (!nativePage_ || (videoPlayer_->isPlaying() && !isStreamVideo_))) {
        // The slot is emptied before the call, so a seek stored while it runs is not wiped
        // afterwards. The explicit nullptr is needed because a moved-from std::function is left in
        // an unspecified state.
        auto pending = std::move(seekPostionBlock_);
        seekPostionBlock_ = nullptr;
        pending();
      }
      break;
    case VLPlaybackStatePaused:
      pausePeriodicUpdate();
      dismissBuffuingView();
      isPlaying_ = false;
      break;
    case VLPlaybackStateInterrupted:
      pausePeriodicUpdate();
      dismissBuffuingView();
      break;
    default:
      break;
  }
}

void H5VideoPlayView::moviePlayBackDidFinish(const vor::Notification& n) {
  int reason = -1;
  // The object and key checks come first, so the lookup never touches a key that is not there.
  if (n.userInfo.is_object() && n.userInfo.contains(VLPlayerFinishReasonKey) &&
      n.userInfo[VLPlayerFinishReasonKey].is_number_integer())
    reason = n.userInfo[VLPlayerFinishReasonKey].get<int>();
  switch (reason) {
    case VLFinishReasonPlaybackEnded:
      dismissBuffuingView();
      turnOnPlayPauseButton(false);
      // A stream that ends gets neither the repeat view nor the loop, and the delegate receives no
      // ended event for it.
      if (!isStreamVideo_) doVideoPlayStop();
      isPlaying_ = false;
      timerCount_ = 0;
      pausePeriodicUpdate();
      break;
    case VLFinishReasonPlaybackError:
      pausePeriodicUpdate();
      dismissBuffuingView();
      turnOnPlayPauseButton(false);
      // A failed engine plays nothing: the application's return must not restart it,
      // and a seek must wait for the next play.
      isPlaying_ = false;
      // Makes the next __play rebuild the engine through stop before it starts.
      isPlayError_ = true;
      timerCount_ = 0;
      // The error is null here, unlike the one __play builds when no engine exists, so a delegate
      // has to accept both.
      tellDelegate([&](H5VideoPlayViewDelegate& d) { d.playerViewPlayerError(this, nullptr); });
      break;
    case VLFinishReasonUserExited:
      pausePeriodicUpdate();
      timerCount_ = 0;
      break;
    default:
      break;
  }
}

void H5VideoPlayView::doVideoPlayStop() {
  resetUI();
  // Sideways seeking and the full-screen slides stay off until play succeeds again.
  if (directionGesture_) directionGesture_->setEnabled(false);
  pausePeriodicUpdate();
  if (setting_->isLoop) {
    rt::WeakRef<H5VideoPlayView> weak(this);
    // At most one replay is ever scheduled. The handle is zeroed once it fires, so a later cancel
    // here or in destroy does not use a spent one.
    if (loopReplay_) vor::RunLoop::main().cancel(loopReplay_);
    loopReplay_ = vor::RunLoop::main().after(vor::seconds(1.0), [weak] {
      if (rt::Ref<H5VideoPlayView> self = weak.lock()) {
        self->loopReplay_ = 0;
        self->onClickRepeatPlay();
      }
    });
  } else {
    videoPlayOverlayView()->initRepeatViewWithText(foramtStringByPosition(totalSeconds()));
    // Keeps the bottom bar above the overlay that now carries the repeat view.
    if (bottomBarBackView_) bringSubviewToFront(bottomBarBackView_.get());
  }
  // Runs after both branches, so with the center button turned off the repeat view just set up is
  // hidden again.
  if (!setting_->isShowCenterPlayBtn) {
    if (videoPlayOverlayView_) videoPlayOverlayView_->hideRepeatView();
    if (centerPlayButton_) centerPlayButton_->setHidden(true);
  }
  // Sent last, once the interface has settled, and also on each pass of a looping video.
  tellDelegate([&](H5VideoPlayViewDelegate& d) { d.playerViewEnded(this); });
}

// --- the time update -------------------------------------------------------------------

int64_t H5VideoPlayView::totalSeconds() const {
  // A positive duration from the page wins over the engine's. The page's value is cut and the
  // engine's is rounded: 90.7 gives 90 from the page but 91 from the engine.
  if (setting_->duration > 0) return truncatedSeconds(setting_->duration);
  return videoPlayer_ ? roundedSeconds(videoPlayer_->duration()) : 0;
}

std::string H5VideoPlayView::foramtStringByPosition(int64_t s) {
  // Hours appear only when there are some, and without padding: 65 gives "01:05" and 3725 gives
  // "1:02:05".
  const int64_t h = s / 3600;
  char text[64];
  if (h != 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(h),
                  static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
  else
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(s % 3600 / 60),
                  static_cast<long long>(s % 60));
  return text;
}

void H5VideoPlayView::videoPlayerisPlaying() {
  // While the lock is set, a tick does nothing at all: the slider and label stay put, the stream
  // count stands still and the delegate gets no time update.
  if (lockAutoUpdateSlider_) return;
  if (isStreamVideo_) ++timerCount_;
  if (!videoPlayer_) return;
  const double now = videoPlayer_->currentPlaybackTime();
  const int64_t c = roundedSeconds(now);
  // Depends on the engine's own duration, not on totalSeconds, so a length given by the page does
  // not move the slider before the engine knows one.
  if (videoPlayer_->duration() > 0 && slider_) slider_->setValue(static_cast<float>(c));
  if (playTimeLabel_) playTimeLabel_->setText(foramtStringByPosition(c));
  // A stream whose engine still reads under one second is timed by counting ticks, four to a
  // second. The division is done on integers, so 7 ticks report 1. The total is sent as 0 in that
  // case.
  const float current = isStreamVideo_ && now < 1.0 ? static_cast<float>(timerCount_ / 4) : static_cast<float>(c);
  const float total = isStreamVideo_ && now < 1.0 ? 0.0f : static_cast<float>(totalSeconds());
  tellDelegate([&](H5VideoPlayViewDelegate& d) { d.playerViewTimeUpdateTotal(this, current, total); });
}

void H5VideoPlayView::runPeriodicUpdate() {
  // Created on the first playing report and then reused; pausing keeps the link, and only
  // cleanPeriodicUpdate discards it.
  if (!displayLink_) {
    // Weak: the link must not keep a view alive that its owner has let go.
    rt::WeakRef<H5VideoPlayView> weak(this);
    displayLink_ = std::make_unique<vor::DisplayLink>(
        [weak] {
          if (rt::Ref<H5VideoPlayView> self = weak.lock()) self->videoPlayerisPlaying();
        },
        4);
    displayLink_->setPaused(true);
  }
  displayLink_->setPaused(false);
  displayLinkPaused_ = false;
}

void H5VideoPlayView::pausePeriodicUpdate() {
  // displayLinkPaused_ mirrors the link's state, so the many callers can pause repeatedly without
  // touching it again.
  if (displayLink_ && !displayLinkPaused_) {
    displayLink_->setPaused(true);
    displayLinkPaused_ = true;
  }
}

void H5VideoPlayView::cleanPeriodicUpdate() {
  if (!displayLink_) return;
  displayLink_->setPaused(true);
  displayLink_->invalidate();
  displayLink_.reset();
  displayLinkPaused_ = true;
}

// --- danmaku ---------------------------------------------------------------------------

H5DanmakuManager* H5VideoPlayView::danmakuManager() {
  // Built when the first item is actually sent, so a video without danmaku never creates a
  // manager.
  if (!danmakuManager_) {
    danmakuManager_ = rt::make<H5DanmakuManager>(this);
    danmakuManager_->prepareDanmakus();
    danmakuManager_->play();
  }
  return danmakuManager_.get();
}

void H5VideoPlayView::sendDanmaku(const vor::Json& danmaku) {
  // With danmaku switched off an item is dropped, not queued. Otherwise it is shown now if the
  // engine plays, or waits for the next play; once kMaxWaiting items wait, new ones are discarded.
  if (!setting_->enableDanmu || !danmuSwitchView_ || !danmuSwitchView_->isSelected()) return;
  if (videoPlayer_ && videoPlayer_->playbackState() == VLPlaybackStatePlaying)
    __sendDanmaku(danmaku);
  else if (dumaLists_.size() < DanmakuView::kMaxWaiting)
    dumaLists_.push_back(danmaku);
}

void H5VideoPlayView::__sendDanmaku(const vor::Json& danmaku) {
  std::optional<std::string> text = KXPluginParamHelper::getStringValueInDict(&danmaku, "text");
  // Text is the only required field; an item without it is skipped.
  if (!text) return;
  rt::Ref<UIColor> color;
  if (auto css = KXPluginParamHelper::getStringValueInDict(&danmaku, "color")) color = qx_colorWithCSS(*css);
  // Covers both a missing color and one for which the CSS lookup returned null.
  if (!color) color = UIColor::whiteColor();
  double time = KXPluginParamHelper::getFloatValueInDict(&danmaku, "time", 0);
  if (!std::isfinite(time)) time = 0;
  danmakuManager()->sendDanmaku(*text, color, static_cast<float>(time));
}

void H5VideoPlayView::appendDuma(const vor::Json& list) {
  if (!list.is_array()) return;
  for (const vor::Json& d : list) {
    // The limit is shared with sendDanmaku, so the earliest entries are kept and the rest of a
    // long list is ignored.
    if (dumaLists_.size() >= DanmakuView::kMaxWaiting) break;
    dumaLists_.push_back(d);
  }
}

// Affects only items still waiting; those already passed to the manager are not recalled.
void H5VideoPlayView::clearDanmaku() { dumaLists_.clear(); }

// --- runtime options -------------------------------------------------------------------

void H5VideoPlayView::setControlValue(const vor::Json& v, const std::string& key) {
  // For most keys a value of the wrong type returns early and leaves the setting as it was. The
  // last two keys instead pass a fallback to the conversion, true for show-loading and false for
  // enable-play-gesture. An unknown key is ignored.
  VOR_CHECK_MAIN_THREAD("H5VideoPlayView::setControlValue");
  H5VideoPlaySetting& s = *setting_;
  if (key == "src") {
    // Sending the current url again is a no-op, so it does not restart playback.
    if (!v.is_string() || (s.url && *s.url == v.get<std::string>())) return;
    s.url = v.get<std::string>();
    // Must follow the assignment above, because stop creates the new engine.
    stop();
    if (!s.isAutoplay && s.poster && !s.poster->empty() && !thumbImageView_) {
      createThumbImageView();
      if (thumbImageView_) h5Video_setImageUrl(thumbImageView_.get(), *s.poster);
    }
    if (s.isAutoplay) play();
  } else if (key == "poster") {
    if (!v.is_string() || v.get<std::string>().empty()) return;
    const std::string poster = v.get<std::string>();
    if (s.poster && equalsIgnoringCase(*s.poster, poster)) return;
    s.poster = poster;
    createThumbImageView();
    if (thumbImageView_) h5Video_setImageUrl(thumbImageView_.get(), poster);
  } else if (key == "show-center-play-btn") {
    if (!isNumber(v)) return;
    s.isShowCenterPlayBtn = truth(v);
    // Zero means nothing is buffered yet, or there is no engine. Once media has loaded, the option
    // is stored but the button's visibility is left alone.
    const double playable = videoPlayer_ ? videoPlayer_->playableDuration() : 0;
    if (playable == 0 && centerPlayButton_) centerPlayButton_->setHidden(!s.isShowCenterPlayBtn);
  } else if (key == "show-play-btn" || key == "show-mute-btn" || key == "show-fullscreen-btn" || key == "controls") {
    if (!isNumber(v)) return;
    const bool on = truth(v);
    bool* field = key == "show-play-btn"     ? &s.isShowPlayBtn
                  : key == "show-mute-btn"   ? &s.isShowMuteBtn
                  : key == "controls"        ? &s.isShowControls
                                             : &s.isShowFullscreenBtn;
    // The chain mirrors the one above, so the flag and the view belong to the same key; "controls"
    // stands for the whole bottom bar. The view may be null, in which case only the setting and
    // the layout change.
    UIView* control = key == "show-play-btn"   ? static_cast<UIView*>(playAndPauseButton_.get())
                      : key == "show-mute-btn" ? static_cast<UIView*>(muteButton())
                      : key == "controls"      ? bottomBarBackView_.get()
                                               : static_cast<UIView*>(fullScreenSwitchButton_.get());
    // An unchanged value skips the constraint pass.
    if (*field == on) return;
    *field = on;
    if (control) control->setHidden(!on);
    doBottomBarConstraint();
  } else if (key == "show-progress") {
    if (!isNumber(v) || s.isShowProgress == truth(v)) return;
    s.isShowProgress = truth(v);
    if (slider_) {
      slider_->setHidden(!s.isShowProgress);
      durationLabel_->setHidden(slider_->isHidden());
      playTimeLabel_->setHidden(slider_->isHidden());
    }
    doBottomBarConstraint();
  } else if (key == "enable-progress-gesture" || key == "page-gesture" || key == "loop" || key == "autoplay") {
    if (!isNumber(v)) return;
    // These four are only stored and take effect where they are next read: loop at the end of the
    // video, for example, and autoplay at a layout, if nothing has played yet.
    bool& field = key == "enable-progress-gesture" ? s.isEnableProgressGesture
                  : key == "page-gesture"          ? s.isEnablePageGesture
                  : key == "loop"                  ? s.isLoop
                                                   : s.isAutoplay;
    field = truth(v);
  } else if (key == "direction") {
    if (!isNumber(v)) return;
    s.direction = KXPluginParamHelper::getIntValue(&v, 0);
  } else if (key == "muted") {
    if (!isNumber(v)) return;
    s.isMuted = truth(v);
    muteButton()->setOn(s.isMuted);
    // Unmuting goes to full volume, whatever level a slide had left.
    if (videoPlayer_) videoPlayer_->setPlaybackVolume(s.isMuted ? 0.0f : 1.0f);
  } else if (key == "duration") {
    if (!isNumber(v)) return;
    // A positive value takes over in totalSeconds; 0 hands the length back to the engine.
    s.duration = static_cast<float>(KXPluginParamHelper::getIntValue(&v, 0));
    if (durationLabel_) durationLabel_->setText(foramtStringByPosition(truncatedSeconds(s.duration)));
  } else if (key == "objectFit" || key == "object-fit") {
    if (!v.is_string()) return;
    // An unrecognized word falls back to 0, which is aspect fit for the engine below. The poster
    // is updated as well, so that it follows the same option.
    s.objectFit = KXPluginParamHelper::getEnumValue(&v, {{"contain", 0}, {"fill", 1}, {"cover", 2}}, 0);
    if (videoPlayer_) {
      videoPlayer_->setScalingMode(s.objectFit == 1   ? VLScalingModeFill
                                   : s.objectFit == 2 ? VLScalingModeAspectFill
                                                      : VLScalingModeAspectFit);
    }
    applyPosterContentMode();
  } else if (key == "show-loading") {
    s.isShowLoading = KXPluginParamHelper::getBoolValue(&v, true);
  } else if (key == "enable-play-gesture") {
    s.enablePlayGesture = KXPluginParamHelper::getBoolValue(&v, false);
  }
}

// --- the core's hooks, the application -------------------------------------------------

void H5VideoPlayView::onLayout_() {
  if (videoPlayer_) videoPlayer_->view()->setFrame(bounds());
  tellDelegate([&](H5VideoPlayViewDelegate& d) { d.onLayout_(this); });
  // Autoplay starts from layout, after the engine's view has its frame.
  prepareAutoPlay();
}

void H5VideoPlayView::prepareAutoPlay() {
  // A play that fails for lack of an engine leaves isFirst_ set, so the next layout tries again.
  if (isFirst_ && setting_->isAutoplay) play();
}

void H5VideoPlayView::qx_setHidden(bool hidden) {
  setHidden(hidden);
  if (hidden) {
    if (videoPlayer_ && videoPlayer_->playbackState() == VLPlaybackStatePlaying) {
      // The flag has to be set after pause, which clears it. Only a player that was playing is
      // marked, so one the user had paused stays paused when shown again.
      pause();
      isPlayAfterShow_ = true;
    }
    return;
  }
  if (isPlayAfterShow_) play();
  isPlayAfterShow_ = false;
}

void H5VideoPlayView::appDidEnterBackground() {
  // Only a playing view is marked for resumption, and a second notice before the return changes
  // nothing.
  if (isPlaying_ && !restorePlay_) {
    restorePlay_ = true;
    // The native page's player goes quiet: the engine alone, no button, no event.
    if (nativePage_) {
      if (videoPlayer_) videoPlayer_->pause();
    } else {
      pause();
    }
    // Cleared at once instead of waiting for the engine's paused report, so a seek made meanwhile
    // is held for the next playing report.
    isPlaying_ = false;
  }
}

void H5VideoPlayView::appDidEnterPlayground() {
  // A stop in between clears restorePlay_, so the return does not start the new engine.
  if (!isPlaying_ && restorePlay_) {
    restorePlay_ = false;
    if (nativePage_) {
      if (videoPlayer_) videoPlayer_->play();
    } else {
      play();
    }
    isPlaying_ = true;
  }
}

void H5VideoPlayView::destroy() {
  VOR_CHECK_MAIN_THREAD("H5VideoPlayView::destroy");
  // The sources of callbacks go first: the time updates, the application's notices and then the
  // engine's, so that none reaches the view while the rest is taken down.
  cleanPeriodicUpdate();
  auto& center = vor::NotificationCenter::defaultCenter();
  for (auto token : appObservations_) center.removeObserver(token);
  appObservations_.clear();
  // Done before destroyPlayView, so that shutting the engine down cannot run the state handlers
  // above.
  removeMovieNotificationObservers();
  if (tapGesture_) removeGestureRecognizer(tapGesture_.get());
  if (directionGesture_) removeGestureRecognizer(directionGesture_.get());
  if (danmakuManager_) danmakuManager_->destroy();
  // Work the view scheduled for itself ends with it.
  if (loopReplay_) vor::RunLoop::main().cancel(loopReplay_);
  loopReplay_ = 0;
  // Drops a seek still waiting for a playing report that will not come.
  seekPostionBlock_ = nullptr;
  cancelHideBar();
  destroyPlayView();
  if (isFullScreen_) {
    leaveFullScreenForClose();
    setExitFullScreenLayout();
  }
  // Left for last because the superview's reference may be the final one, after which no member
  // may be touched.
  removeFromSuperview();
}
