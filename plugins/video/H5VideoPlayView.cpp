/*
 * Builds the playback engine for the view's current source, tears it down and keeps it in step
 * with the system volume. createPlayView turns the setting into a URL and an options object, makes
 * the engine from them, puts its picture under the controls, then starts the orientation probe and
 * the observers. The probe runs on a background queue and its answer returns through the main
 * queue to applyOrientation, so it can arrive after the engine has changed or the view has gone.
 * Creating and destroying the engine are checked to be on the main thread, and destroyPlayView
 * comes before another createPlayView, which replaces videoPlayer_ without shutting it down.
 */
#include "plugins/video/H5VideoPlayView.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRLOG.h"
#include "core/net/KWNetConnection.h"
#include "core/net/QXYonCookieManager.h"
#include "core/web/LMRWebEngine.h"
#include "packages/layout/LayoutConstraint.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/foundation/URL.h"
#include "platform/media/MediaInput.h"
#include "platform/ui/UIColor.h"

RT_DEFINE(H5VideoPlayView, LMRNView)

namespace {

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// "User-Agent", "user_agent", "USERAGENT", ...
bool isUserAgentKey(const std::string& key) {
  // Folding drops '-' and '_' and lowers the case, so "User_Agent" becomes "useragent" and
  // matches, while "X-User-Agent" becomes "xuseragent" and stays an ordinary header. The unsigned
  // char cast matters because std::tolower is undefined for negative values other than EOF.
  std::string folded;
  for (char c : key)
    if (c != '-' && c != '_') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded == "useragent";
}

}  // namespace

namespace {
// A function-local static is constructed on first use, so the factory can be set or read whatever
// the initialization order of other globals. An empty function means the real engine is used.
H5VideoPlayView::EngineFactory& engineFactory() {
  static H5VideoPlayView::EngineFactory factory;
  return factory;
}
}  // namespace

void H5VideoPlayView::setEngineFactoryForTesting(EngineFactory factory) { engineFactory() = std::move(factory); }

// A null setting is replaced by a default one, which is why the other methods read setting_
// without a null check.
H5VideoPlayView::H5VideoPlayView(CGRect frame, rt::Ref<H5VideoPlaySetting> setting)
    : setting_(setting ? std::move(setting) : rt::make<H5VideoPlaySetting>()) {
  // The qualified call goes straight to the base and skips this class's own setFrame override
  // while the object is still being constructed.
  UIView::setFrame(frame);
  currentUserAgent = [] { return LMRWebEngine::defaultUserAgent(); };
}

// The engine handlers capture a raw `this`, so they are unregistered before the engine shuts down;
// a notification sent during shutdown then cannot reach a half-destroyed view.
H5VideoPlayView::~H5VideoPlayView() {
  cleanPeriodicUpdate();
  if (loopReplay_) vor::RunLoop::main().cancel(loopReplay_);
  auto& center = vor::NotificationCenter::defaultCenter();
  for (auto token : appObservations_) center.removeObserver(token);
  leaveFullScreenForClose();
  removeMovieNotificationObservers();
  if (videoPlayer_) videoPlayer_->shutdown();
}

H5SwitchButton* H5VideoPlayView::muteButton() {
  if (!muteButton_) muteButton_ = rt::make<H5SwitchButton>();
  return muteButton_.get();
}

void H5VideoPlayView::createPlayView() {
  VOR_CHECK_MAIN_THREAD("H5VideoPlayView::createPlayView");
  H5SystemVolume& audio = H5SystemVolume::shared();
  audio.setActive(true);
  float volume = audio.outputVolume();

  auto options = VLPlayerOptions::optionsByDefault();
  // An absent URL is stored as an empty string, so the reference taken below has something to bind
  // to. With it contentURL stays free of a file address and no orientation probe is started.
  if (!setting_->url) setting_->url = "";
  const std::string& url = *setting_->url;

  std::string contentURL;
  std::optional<vor::URL> parsed;
  // The native page's component hands local sources over as file addresses already;
  // the encoder leaves their %XX escapes alone.
  if (!nativePage_ && !url.empty() && url.front() == '/') {
    parsed = vor::URL::fileURLWithPath(url);
  } else {
    parsed = vor::URL::parse(qx_URLEncode(url));
  }
  if (parsed) contentURL = parsed->toString();

  // Decided from the parsed scheme and before any options are set, because streams skip the user
  // agent, page headers and cookies altogether. A source that does not parse counts as an ordinary
  // one, with an empty contentURL.
  isStreamVideo_ = parsed && (parsed->scheme == "rtmp" || parsed->scheme == "rtsp");
  if (isStreamVideo_) {
    if (parsed->scheme == "rtsp") options->setFormatOptionValue("rtsp_transport", "tcp");
    options->setFormatOptionIntValue("reconnect", 2);
    options->setPlayerOptionIntValue("vol", 512);
  } else {
    options->setPlayerOptionIntValue("vol", 256);
    options->setFormatOptionValue("dns_cache_clear", "1");
    options->setPlayerOptionIntValue("enable-accurate-seek", 1);
    // This is a copy, so the iterator found in it stays valid while the options are changed below.
    vor::Json format = options->formatOptions();
    auto agent = format.find("user-agent");
    if (agent != format.end() && agent->is_string() && *agent == VLPlayerOptions::defaultUserAgent() &&
        currentUserAgent) {
      std::string core = currentUserAgent();
      // A user agent holding CR or LF would spill into further header lines, so it is left out and
      // the engine keeps its default.
      if (!hasLineBreak(core)) options->setFormatOptionValue("user_agent", core);
    }
    addPageHeaders(options.get());
  }
  // Runs after the built-in options so that a page entry with the same key is the later write.
  setAdvancedOptions(options.get());
  // The cookies go when no header lines were set (the page's replace them). They are
  // read as the engine opens its input, on its thread: the browser's jar answers late.
  if (!isStreamVideo_ && !options->formatOptions().contains("headers")) {
    // The URL is captured by value because the callback runs later on another thread, when the
    // setting may hold a different source. The test above comes after the advanced options since a
    // "format" entry can set "headers" too.
    options->setCookieSource([url] { return QXYonCookieManager::sharedManager().getCookieString(url); });
  }
  engineOptions_ = options;

  // An empty address bypasses the test factory and goes to the real one. Either may return null,
  // hence the checks on videoPlayer_ from here on.
  if (engineFactory() && !contentURL.empty())
    videoPlayer_ = engineFactory()(contentURL, options.get());
  else
    videoPlayer_ = VLPlayer::playerWithContentURL(contentURL, options.get());
  if (videoPlayer_) {
    switch (setting_->objectFit) {
      case 1:
        videoPlayer_->setScalingMode(VLScalingModeFill);
        break;
      case 2:
        videoPlayer_->setScalingMode(VLScalingModeAspectFill);
        break;
      default:
        videoPlayer_->setScalingMode(VLScalingModeAspectFit);
        break;
    }
  }
  if (setting_->isMuted) {
    muteButton()->setOn(true);
    // Only the local starting volume is zeroed; outputVolumeDidChange ignores system changes while
    // isMuted is set, so the player stays silent.
    volume = 0;
  }
  if (videoPlayer_) videoPlayer_->setPlaybackVolume(volume);
  VLPlayer::setLogLevel(8);  // fatal only: FFmpeg's debug lines would show the Cookie header
  VLPlayer::setLogReport(false);

  if (videoPlayer_) {
    UIView* render = videoPlayer_->view().get();
    render->setBackgroundColor(UIColor::blackColor());
    render->setFrame(bounds());
    // Index 0 puts the picture behind the existing subviews, so a rebuilt engine does not cover
    // the controls.
    insertSubviewAtIndex(render, 0);
    // A new render view starts upright; the previous source's rotation must not carry over while
    // the new probe is pending.
    orientationType_ = 0;
    if (nativePage_) {
      render->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight |
                                  UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin |
                                  UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin);
    } else {
      vor::layout::remake(render, [this](vor::layout::Maker& m) { m.edgesEqualTo(this); });
    }
  }
  if (!url.empty()) adapterVideoDirection();
  // Called even when no engine was made: it still drops the previous engine's registrations and
  // ensures the volume observer exists.
  installMovieNotificationObservers();
}

// For example {"Referer": "a", "user_agent": "b", "X-N": 5} sets "user-agent" to "b" and "headers"
// to "Referer:a\r\nX-N:5\r\n".
void H5VideoPlayView::addPageHeaders(VLPlayerOptions* options) {
  const std::optional<vor::Json>& headers = setting_->headers;
  if (!headers || !headers->is_object() || headers->empty()) return;
  std::string lines;
  for (auto& [key, value] : headers->items()) {
    // Each header goes as "name:value"; a value that is not a string goes as its JSON text.
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (hasLineBreak(key) || hasLineBreak(text)) {
      // A key that itself contains the line break is not printed, so it cannot split the log
      // entry.
      LMRLOG::NSLog("video: header " + (hasLineBreak(key) ? std::string("with a line break") : key) +
                    " refused (line break)");
      continue;
    }
    if (isUserAgentKey(key))
      options->setFormatOptionValue("user-agent", text);
    else
      lines += key + ":" + text + "\r\n";
  }
  // With no lines left the "headers" option stays unset, which is what lets createPlayView attach
  // the cookie source.
  if (!lines.empty()) options->setFormatOptionValue("headers", lines);
}

// Malformed entries are skipped one by one, so a bad entry does not stop those after it. An entry
// needs a non-empty type and key, a known category and a value; null, array and object values are
// ignored.
void H5VideoPlayView::setAdvancedOptions(VLPlayerOptions* options) {
  const std::optional<vor::Json>& advanced = setting_->advanced;
  if (!advanced || !advanced->is_array()) return;
  for (const vor::Json& entry : *advanced) {
    if (!entry.is_object()) continue;
    auto type = KXPluginParamHelper::getStringValueInDict(&entry, "type");
    auto key = KXPluginParamHelper::getStringValueInDict(&entry, "key");
    if (!type || type->empty() || !key || key->empty()) continue;
    VLOptionCategory category;
    if (*type == "format")
      category = VLOptionCategoryFormat;
    else if (*type == "codec")
      category = VLOptionCategoryCodec;
    else if (*type == "sws")
      category = VLOptionCategorySws;
    else if (*type == "player")
      category = VLOptionCategoryPlayer;
    else
      continue;
    auto value = entry.find("value");
    if (value == entry.end()) continue;
    if (value->is_string()) {
      options->setOptionValue(category, *key, value->get<std::string>());
    } else if (value->is_boolean()) {
      options->setOptionIntValue(category, *key, value->get<bool>() ? 1 : 0);
    } else if (value->is_number()) {
      double n = value->get<double>();
      if (!std::isfinite(n)) continue;
      // Fractions are cut toward zero, so 2.9 becomes 2 and -2.9 becomes -2. Integers are read
      // directly as int64_t because a double would lose exactness above 2^53.
      options->setOptionIntValue(category, *key, value->is_number_float() ? static_cast<int64_t>(n)
                                                                          : value->get<int64_t>());
    }
  }
}

// Safe to call without an engine. On the native page it also ends the time updates and all
// observations; otherwise the registrations stay until the next install or remove call, and
// isStreamVideo_ keeps its value until the next build.
void H5VideoPlayView::destroyPlayView() {
  VOR_CHECK_MAIN_THREAD("H5VideoPlayView::destroyPlayView");
  if (nativePage_) cleanPeriodicUpdate();
  if (videoPlayer_) {
    videoPlayer_->shutdown();
    videoPlayer_->view()->removeFromSuperview();
  }
  timerCount_ = 0;
  videoPlayer_ = nullptr;
  if (nativePage_) {
    isStreamVideo_ = false;
    removeMovieNotificationObservers();
  }
}

void H5VideoPlayView::installMovieNotificationObservers() {
  auto& center = vor::NotificationCenter::defaultCenter();
  // Registrations for an engine that is gone would only pile up.
  for (auto token : engineObservations_) center.removeObserver(token);
  engineObservations_.clear();
  if (videoPlayer_) {
    using Handler = void (H5VideoPlayView::*)(const vor::Notification&);
    // The handlers are virtual, and calling them through member pointers still dispatches to a
    // subclass's override.
    const std::pair<const char*, Handler> names[] = {
        {VLPlayerLoadStateDidChangeNotification, &H5VideoPlayView::loadStateDidChange},
        {VLPlayerPlaybackDidFinishNotification, &H5VideoPlayView::moviePlayBackDidFinish},
        {VLPlayerIsPreparedToPlayDidChangeNotification, &H5VideoPlayView::mediaIsPreparedToPlayDidChange},
        {VLPlayerPlaybackStateDidChangeNotification, &H5VideoPlayView::moviePlayBackStateDidChange},
    };
    for (auto& entry : names) {
      Handler handler = entry.second;
      // Passing the engine as the sender limits each registration to that engine's notifications.
      engineObservations_.push_back(center.addObserver(
          this, entry.first, videoPlayer_.get(), [this, handler](const vor::Notification& n) { (this->*handler)(n); }));
    }
  }
  // The token doubles as the "already registered" flag, so rebuilding the engine does not add a
  // second volume observer.
  if (!volumeObservation_) {
    rt::WeakRef<H5VideoPlayView> weak(this);
    volumeObservation_ = H5SystemVolume::shared().addObserver([weak](float v) {
      if (auto self = weak.lock()) self->outputVolumeDidChange(v);
    });
  }
}

void H5VideoPlayView::removeMovieNotificationObservers() {
  auto& center = vor::NotificationCenter::defaultCenter();
  for (auto token : engineObservations_) center.removeObserver(token);
  engineObservations_.clear();
  if (volumeObservation_) {
    H5SystemVolume::shared().removeObserver(*volumeObservation_);
    volumeObservation_.reset();
  }
}

void H5VideoPlayView::outputVolumeDidChange(float volume) {
  char line[64];
  std::snprintf(line, sizeof line, "当前系统音量：%f", volume);
  LMRLOG::NSLog(line);
  if (!setting_->isMuted && videoPlayer_) videoPlayer_->setPlaybackVolume(volume);
}

// An unreadable source and any angle other than 90, 180 or 270 both give 0, meaning no rotation. A
// recorded 90 gives 3, which rotationForOrientationType turns into +π/2; 270 gives 2 and so −π/2.
int64_t H5VideoPlayView::orientationTypeForPath(const std::string& pathOrURL) {
  auto info = vor::media::probeMediaInfo(pathOrURL);
  if (!info) return 0;
  switch (info->rotation) {
    case 90:
      return 3;
    case 270:
      return 2;
    case 180:
      return 1;
    default:
      return 0;
  }
}

double H5VideoPlayView::rotationForOrientationType(int64_t type) {
  switch (type) {
    case 3:
      return std::numbers::pi / 2;
    case 2:
      return -std::numbers::pi / 2;
    case 1:
      return -std::numbers::pi;
    default:
      return 0;
  }
}

void H5VideoPlayView::adapterVideoDirection() {
  rt::WeakRef<H5VideoPlayView> weak(this);
  std::string url = setting_->url.value_or("");
  // The worker carries the weak reference without locking it, so it never owns the view; the lock
  // happens on the main queue, where the view may be used.
  bool taken = orientationQueue().tryAsync([weak, url] {
    int64_t type = orientationTypeForPath(url);
    vor::mainQueue().async([weak, type] {
      if (auto self = weak.lock()) self->applyOrientation(type);
    });
  });
  if (!taken) LMRLOG::NSLog("video: the picture's orientation is not read: " + orientationQueue().refusal());
}

// The queue is deliberately never deleted, so no destructor runs at process exit while a probe is
// still working.
vor::BoundedQueue& H5VideoPlayView::orientationQueue() {
  // It lives for the process: a probe may outlive its player.
  static vor::BoundedQueue* const q =
      new vor::BoundedQueue("orientation probes", vor::processorCount(), kMaxQueuedProbes);
  return *q;
}

void H5VideoPlayView::applyOrientation(int64_t type) {
  // Type 0 returns here and keeps the layout createPlayView gave the picture.
  if (type < 1 || type > 3) return;
  orientationType_ = type;
  if (!videoPlayer_) return;
  UIView* render = videoPlayer_->view().get();
  render->setTransform(CGAffineTransformMakeRotation(rotationForOrientationType(type)));
  // A quarter turn swaps the sides: in a 320×180 view the picture is laid out 180 wide and 320
  // high, and the rotation makes it cover 320×180. It is pinned by its centre because the
  // transform turns it around that point.
  const bool quarter = type == 2 || type == 3;
  vor::layout::remake(render, [&](vor::layout::Maker& m) {
    m.centerEqualTo(this);
    m.width().equalTo(this, quarter ? vor::layout::Attribute::Height : vor::layout::Attribute::Width);
    m.height().equalTo(this, quarter ? vor::layout::Attribute::Width : vor::layout::Attribute::Height);
  });
}

