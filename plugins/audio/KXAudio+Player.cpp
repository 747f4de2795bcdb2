// The audio players: creation, source resolution, item observation, events, the end.
#include <filesystem>

#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRLOG.h"
#include "core/base/LMRPluginResult.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/net/KWNetConnection.h"
#include "core/web/LMRCoreAppFrame.h"
#include "plugins/audio/KXAudio.h"
#include "plugins/audio/KXPlayerContext.h"
#include "plugins/audio/KXPlayerItemInfo.h"
#include "plugins/audio/VoiceConverter.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/media/MediaSource.h"
#include "runtime/NSString.h"

namespace {

const vor::Json* at(const vor::Json& params, size_t i) {
  return params.is_array() && i < params.size() ? &params[i] : nullptr;
}

// The case of the ending does not matter: "voice.AMR" matches, "voice.amr.mp3" does not. The cast
// to unsigned char is needed because tolower is undefined for negative values, which bytes of
// non-ASCII names can be.
bool endsWithAmr(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".amr";
}

// Used both to add and to remove the observers, so the two stay in step. A key added here also
// needs its branch in itemChanged.
const char* const kKeyPaths[] = {"status", "loadedTimeRanges", "playbackBufferEmpty", "playbackLikelyToKeepUp"};

}  // namespace

// --- creation ------------------------------------------------------------------------

rt::Ref<rt::Object> KXAudio::Player_Sync_CreatePlayer(const vor::Json& params) {
  // The answer is this text in every case, also when no player is made. The page learns of a
  // failed source through the "error" event or the callback of play.
  rt::Ref<rt::Object> null = rt::str("null");
  if (!params.is_array() || params.size() < 2) return null;
  auto playerId = KXPluginParamHelper::getStringValue(at(params, 0));
  // Without an id the player could never be reached again.
  if (!playerId) return null;
  vor::Json options = params[1].is_object() ? params[1] : vor::Json::object();
  // The frame's address is read now, on the calling thread, and travels with the options as a
  // copy, since the creation may run after this call has returned.
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  std::string base = frame ? frame->baseURL() : std::string();
  if (vor::isMainThread()) {
    createPlayer(*playerId, options, base);
  } else {
    // Synchronous calls come on the page thread; players live on the main one.
    vor::RunLoop::main().post([weak = rt::WeakRef<KXAudio>(this), id = *playerId, options, base] {
      if (rt::Ref<KXAudio> self = weak.lock()) self->createPlayer(id, options, base);
    });
  }
  return null;
}

void KXAudio::createPlayer(const std::string& playerId, const vor::Json& options, const std::string& baseURL) {
  // A player this id replaces hands its place to the new one.
  LMRAppContext::PlayerSlot slot;
  {
    std::lock_guard g(playersMutex_);
    // The place is taken over before a new one is reserved, so replacing a player works even when
    // no place is left. The old context stays in the map for now, without its place.
    if (auto it = m_pPlayerDic.find(playerId); it != m_pPlayerDic.end()) slot = std::move(it->second->playerSlot);
  }
  rt::Ref<LMRAppContext> app = appContext();
  if (!slot && app) {
    auto reserved = app->reservePlayer(LMRAppContext::PlayerKind::Audio, "the audio player \"" + playerId + "\"");
    // No player then: its later calls answer as for an unknown id.
    if (!reserved) return LMRLOG::NSLog("vorland: " + reserved.error().message);
    slot = std::move(reserved.value());
  }
  if (!isListenerInterruption_) listenerInterruption();
  const vor::Json* o = &options;
  auto context = rt::make<KXPlayerContext>();
  context->playerSlot = std::move(slot);
  context->playPath = KXPluginParamHelper::getStringValueInDict(o, "src", "");
  context->delegate = rt::WeakRef<KXAudio>(this);
  context->startTime = static_cast<long>(KXPluginParamHelper::getIntValueInDict(o, "startTime", 0));
  context->autoplay = KXPluginParamHelper::getBoolValueInDict(o, "autoplay", false);
  context->loop = KXPluginParamHelper::getBoolValueInDict(o, "loop", false);
  context->backgroundControl = KXPluginParamHelper::getBoolValueInDict(o, "backgroundControl", false);
  // Autoplay is the setting the page reads back; isNeedPlay is the current wish, which pause, stop
  // and the end of playback clear.
  context->isNeedPlay = context->autoplay;
  context->itemInfo = KXPlayerItemInfo::infoWithInfo(options, rt::WeakRef<KXAudio>(this));
  // A rate that is not accepted becomes normal speed: 0 or 100 gives 1.
  context->playbackRate = acceptedRate(KXPluginParamHelper::getFloatValueInDict(o, "playbackRate", 1)).value_or(1);
  // Must be set before loadSource below, which resolves a local source against it.
  baseURL_ = baseURL;
  if (context->backgroundControl) context->configRemoteCommandCenterWithPlayerContext();
  rt::Ref<KXPlayerContext> old;
  {
    std::lock_guard g(playersMutex_);
    if (auto it = m_pPlayerDic.find(playerId); it != m_pPlayerDic.end()) old = it->second;
    // Old and new change places under one lock, so a lookup by this id finds one or the other and
    // no gap between them.
    m_pPlayerDic[playerId] = context;
    // Its teardown's emptied listeners, now: work still holding it (a conversion) finds
    // nobody to tell.
    if (old) old->m_listenerList.clear();
  }
  // The replaced player says nothing more: its observations go with it.
  if (old) {
    old->isDiscard = true;
    old->removePlayerObservers(this);
  }
  // Lets go of the replaced player before the new one is made, unless other work still holds it.
  old = nullptr;
  catType_ = "playback";
  setAudioCategory();

  auto player = rt::make<AVPlayer>();
  player->setVolume(static_cast<float>(KXPluginParamHelper::getFloatValueInDict(o, "volume", 1)));
  // Left on, the platform's player would itself delay the start until it judged the buffer
  // sufficient. Here itemChanged decides when to start and when to report "waiting".
  player->setAutomaticallyWaitsToMinimizeStalling(false);
  context->player = player;
  // A player without a source is valid. setStyles can give it one later through changeSource.
  if (context->playPath.empty()) return;
  loadSource(context, true);
}

void KXAudio::loadSource(rt::Ref<KXPlayerContext> context, bool created) {
  rt::WeakRef<KXAudio> weak(this);
  std::string source = context->playPath;
  // The handler may run before this call returns, for a network address or a plain file, or later
  // when an AMR file has been converted. A missing url needs no report here: the resolver has
  // already sent or stored the error.
  getPlayURLWithPlayerContext(context, [weak, context, source, created](std::optional<std::string> url) {
    rt::Ref<KXAudio> self = weak.lock();
    // Taken over first, so that each early return below drops the converted file with this local.
    KXTemporaryFile decoded = std::move(context->resolvedSource);
    // A source changed again while this one resolved (an AMR conversion) is not loaded.
    if (!url || !self || context->isDiscard || context->playPath != source) return;
    rt::Ref<AVPlayerItem> item = AVPlayerItem::playerItemWithURL(*url);
    if (!item) {
      std::lock_guard g(self->playersMutex_);
      // Stored, not sent: Player_play answers with it, and an "error" listener added later
      // receives it.
      context->loadError = -3;
      return;
    }
    // The order matters. The old item must be out of the player before its converted file is let
    // go by the assignment below, and the new item must be current before it is observed, because
    // contextOfItem finds the player by its current item.
    context->player->replaceCurrentItemWithPlayerItem(item.get());
    context->decodedSource = std::move(decoded);
    context->addPlayerObservers();
    // The start waits a turn of the main loop: a source the loader has already opened
    // reports "canplay" (and "play") from inside it, and the listeners the page adds
    // right after the creation must be there to hear it.
    rt::Ref<AVPlayerItem> loading = item;
    vor::RunLoop::main().post([weak, context, loading, created] {
      rt::Ref<KXAudio> self = weak.lock();
      // Between the post and this turn the player may have been closed or given another source.
      // Comparing the items keeps a late start from acting on the wrong one.
      if (!self || context->isDiscard || context->player->currentItem() != loading.get()) return;
      // A new source plays through the item observation only.
      if (created && context->isNeedPlay) context->play();
      // The jump to the start position is silent: the page did not ask for a seek and gets no
      // "seeking" or "seeked".
      if (context->startTime > 0) self->player(context.get(), static_cast<float>(context->startTime), false);
    });
  });
}

// --- source --------------------------------------------------------------------------

void KXAudio::getPlayURLWithPlayerContext(rt::Ref<KXPlayerContext> context,
                                          std::function<void(std::optional<std::string>)> handle) {
  const std::string& path = context->playPath;
  if (path.rfind("http", 0) == 0) {
    // The prefix test is loose ("httpdocs/a.mp3"): what is not a network address would
    // open as a file relative to the working folder, outside the roots. No item then.
    std::string url = qx_URLEncode(path);
    if (vor::media::classifySource(url).kind != vor::media::SourceKind::Network) url.clear();
    return handle(url);
  }
  rt::Ref<LMRAppContext> app = appContext();
  auto sys = KWPathUtil::h5Path2SysPath(path, baseURL_, app.get());
  auto failLoad = [&](int code) {
    {
      std::lock_guard g(playersMutex_);
      // Stored before the event is sent. If nobody listens for "error" yet, the listener added
      // later finds the code here, and play answers with it.
      context->loadError = code;
    }
    sendErrorEventListenerWithCode(code, context.get());
    handle(std::nullopt);
  };
  if (!sys) return failLoad(-5);
  std::error_code ec;
  // A folder fails this test too, not just a missing file. The error_code form keeps a file system
  // error from being thrown.
  if (!std::filesystem::is_regular_file(*sys, ec)) return failLoad(-4);
  if (!endsWithAmr(*sys)) return handle(vor::URL::fileURLWithPath(*sys).toString());

  // The context stays alive with the conversion; a discarded one reports failure. The
  // WAV goes with the last holder of its file: the item that plays it, or this work
  // (a failure, a discarded context, a hand-over the end of the run drops).
  rt::WeakRef<KXAudio> weak(this);
  std::string source = *sys;
  auto refused = handle;
  // Decoding is done on the queue so that the main thread stays free. The lambda is mutable
  // because it hands its references on to the main thread instead of copying them.
  bool taken = sourceQueue().tryAsync([weak, context, handle, source]() mutable {
    std::string prefix = std::filesystem::path(source).stem().string();
    auto wav = KWPathUtil::uniqueFileNameWithPrefix(prefix, "wav", KWPathUtil::runtimeTmpPath(), true);
    KXTemporaryFile decoded = wav ? KXMakeTemporaryFile(*wav) : nullptr;
    bool converted = decoded && VoiceConverter::amrToWav(source, *wav);
    // The page may have closed or replaced the player during the conversion. The result is then
    // dropped and the file removed below.
    if (converted && !context->isDiscard) {
      std::string url = vor::URL::fileURLWithPath(*wav).toString();
      vor::BoundedQueue::freePlace();  // what follows is the player's answer
      vor::RunLoop::main().post(
          [handle = std::move(handle), url, context = std::move(context), decoded = std::move(decoded)]() mutable {
            // The file passes through the context for the length of this call. The handler in
            // loadSource moves it out; whatever is still there afterwards is released by the
            // reset.
            context->resolvedSource = std::move(decoded);
            handle(url);
            context->resolvedSource.reset();
          });
      return;
    }
    decoded.reset();
    rt::Ref<KXAudio> self = weak.lock();
    // The failure is held for a listener that is not there yet, and does not go into loadError. It
    // is told once, and a later play is not refused because of it.
    if (self) self->sendErrorEventListenerWithCode(-5, context.get(), true);
    handle(std::nullopt);
    // The last owner may be this work: the player and the plugin go on the main thread.
    vor::RunLoop::main().post([self = std::move(self), context = std::move(context), handle = std::move(handle)] {});
  });
  if (taken) return;
  std::string why = sourceQueue().refusal();
  LMRLOG::NSLog("vorland: the player source " + source + " is not decoded: " + why);
  {
    // The queue took no work, so nothing else will report. The code is stored as for other load
    // errors, and the reason goes to a listener that is already there.
    std::lock_guard g(playersMutex_);
    context->loadError = -5;
  }
  sendErrorEventListenerWithCode(-5, context.get(), false, why);
  refused(std::nullopt);
}

// --- listeners and events ----------------------------------------------------------------

rt::Ref<KXPlayerContext> KXAudio::contextOf(const vor::Json* playerId) const {
  auto id = KXPluginParamHelper::getStringValue(playerId);
  if (!id) return nullptr;
  std::lock_guard g(playersMutex_);
  auto it = m_pPlayerDic.find(*id);
  // The returned reference keeps the context alive after the lock is released, even if the player
  // is closed meanwhile.
  return it == m_pPlayerDic.end() ? nullptr : it->second;
}

void KXAudio::Player_addEventListener(const vor::Json& params) {
  auto event = KXPluginParamHelper::getStringValue(at(params, 1));
  std::string callbackId = callbackIdOf(at(params, 2));
  rt::Ref<KXPlayerContext> context = contextOf(at(params, 0));
  if (!context || !event || callbackId.empty()) return;
  int pending;
  {
    std::lock_guard g(playersMutex_);
    // One callback per event and player: a second listener for the same event takes the place of
    // the first.
    context->m_listenerList[*event] = callbackId;
    pending = context->loadError;
    if (*event == "error") {
      // loadError comes first and stays, so a listener added again hears it again. heldError is
      // used up here, also when loadError was the one told.
      if (pending == 0) pending = context->heldError;
      context->heldError = 0;
    }
  }
  // Sent after the lock is released, because the sender takes it itself.
  if (*event == "error" && pending != 0) sendErrorEventListenerWithCode(pending, context.get());
}

void KXAudio::Player_removeEventListener(const vor::Json& params) {
  auto event = KXPluginParamHelper::getStringValue(at(params, 1));
  rt::Ref<KXPlayerContext> context = contextOf(at(params, 0));
  if (!context || !event) return;
  std::lock_guard g(playersMutex_);
  context->m_listenerList.erase(*event);
}

void KXAudio::sendEventListener(const std::string& event, const std::string& message, KXPlayerContext* context) {
  // A repeat is dropped per player: another player's event is news of its own, and an
  // event for no player is nobody's.
  if (!context) return;
  std::string callbackId;
  {
    std::lock_guard g(playersMutex_);
    // Just the directly preceding event counts: "play", "play" reaches the page once, while
    // "play", "pause", "play" passes in full. The event is remembered even when nobody listens, so
    // a listener added afterwards does not hear its repeat.
    if (event == context->lastEvent) return;
    context->lastEvent = event;
    auto it = context->m_listenerList.find(event);
    if (it == context->m_listenerList.end()) return;
    callbackId = it->second;
  }
  // The callback id was copied under the lock, so the page is called without holding it.
  toSucessCallbackWithString(callbackId, message, true);
}

void KXAudio::sendErrorEventListenerWithCode(int code, KXPlayerContext* context, bool holdForListener,
                                             const std::string& why) {
  std::string callbackId;
  {
    // One lock with the listener's addition: either the listener is there, or it finds
    // the error held.
    std::lock_guard g(playersMutex_);
    auto it = context->m_listenerList.find("error");
    if (it == context->m_listenerList.end()) {
      // Errors bypass lastEvent, so the same one can be reported twice in a row. With no listener
      // the code is dropped unless the caller asks to hold it; failLoad does not ask, having
      // stored it in loadError.
      if (holdForListener) context->heldError = code;
      return;
    }
    callbackId = it->second;
  }
  std::string message = errorMsgWithCode(code);
  if (!why.empty()) message += ": " + why;
  toSucessCallback(callbackId, vor::Json{{"code", code}, {"message", message}}, true);
}

// --- observation -----------------------------------------------------------------------

void KXAudio::observeItem(KXPlayerContext*, AVPlayerItem* item) {
  rt::WeakRef<KXAudio> weak(this);
  for (const char* key : kKeyPaths) {
    // The plugin is held weakly, so an observed item does not keep it alive. The item is captured
    // as a plain pointer, which is enough because the call comes from the item itself.
    item->addObserver(this, key, [weak, item](const std::string& k, const vor::Json& v) {
      if (rt::Ref<KXAudio> self = weak.lock()) self->itemChanged(item, k, v);
    });
  }
  // Observing the same item again would overwrite its token and leave the earlier registration
  // impossible to remove, with "ended" then handled twice.
  unobserveEnd(item);
  endTokens_[item] = vor::NotificationCenter::defaultCenter().addObserver(
      this, AVPlayerItemDidPlayToEndTimeNotification, item, [weak](const vor::Notification& n) {
        rt::Ref<KXAudio> self = weak.lock();
        if (self) self->playbackFinished(static_cast<AVPlayerItem*>(n.object.get()));
      });
}

void KXAudio::unobserveEnd(AVPlayerItem* item) {
  auto it = endTokens_.find(item);
  if (it == endTokens_.end()) return;
  vor::NotificationCenter::defaultCenter().removeObserver(it->second);
  // The map is keyed by address, and a later item may get the same one; an old token left here
  // would be taken for its own.
  endTokens_.erase(it);
}

void KXAudio::unobserveItem(AVPlayerItem* item) {
  for (const char* key : kKeyPaths) item->removeObserver(this, key);
  unobserveEnd(item);
}

rt::Ref<KXPlayerContext> KXAudio::contextOfItem(AVPlayerItem* item) const {
  std::lock_guard g(playersMutex_);
  for (auto& [id, c] : m_pPlayerDic)
    if (c->player && c->player->currentItem() == item) return c;
  return nullptr;
}

void KXAudio::itemChanged(AVPlayerItem* item, const std::string& keyPath, const vor::Json& value) {
  rt::Ref<KXPlayerContext> c = contextOfItem(item);
  if (!c) return;
  // Shared by the branches that find enough data. The playing flag limits "play" to one per
  // stretch of sound; an empty buffer clears it, so the page hears "waiting" and then "play"
  // again.
  auto start = [&] {
    setAudioCategory();
    c->play();
    if (!c->playing) {
      c->playing = true;
      sendEventListener("play", "", c.get());
    }
    c->setPlayingCenterInfo();
  };
  if (keyPath == "status") {
    // A value that is no number reads as 0, the unknown status, and is reported as -99 in the last
    // branch.
    int status = value.is_number() ? value.get<int>() : 0;
    if (status == AVPlayerItemStatusReadyToPlay) {
      isReadyToPlay_ = true;
      sendEventListener("canplay", "", c.get());
      if (c->isNeedPlay) start();
    } else if (status == AVPlayerItemStatusFailed) {
      NSError* error = item->error();
      std::string domain = error ? error->domain() : std::string();
      // Network errors become -6 and media errors -5; another domain, or no error object, gives
      // -99. The callback of play and the "error" listener both receive the code.
      int code = domain == NSURLErrorDomain ? -6 : domain == AVFoundationMediaErrorDomain ? -5 : -99;
      if (!c->jsCallbackId.empty()) toErrorCallback(c->jsCallbackId, code);
      sendErrorEventListenerWithCode(code, c.get());
      c->setPlayingCenterInfo();
    } else {
      sendErrorEventListenerWithCode(-99, c.get());
      c->setPlayingCenterInfo();
    }
  } else if (keyPath == "loadedTimeRanges") {
    auto ranges = item->loadedTimeRanges();
    // The first range counts, and the result is where it ends, not how long it is: a start of 10
    // and a duration of 20 give 30.
    c->buffered = ranges.empty() ? 0 : static_cast<float>(ranges[0].start) + static_cast<float>(ranges[0].duration);
    // The test of ready makes this happen once per filling; later range changes just update
    // buffered until the buffer runs empty.
    if (isReadyToPlay_ && c->isCacheFinish() && !c->ready) {
      c->ready = true;
      if (c->isNeedPlay) start();
    }
  } else if (keyPath == "playbackBufferEmpty") {
    // isNeedPlay is left alone, so playback goes on by itself when enough has been loaded.
    c->ready = false;
    c->playing = false;
    sendEventListener("waiting", "", c.get());
    c->setPlayingCenterInfo();
  } else if (keyPath == "playbackLikelyToKeepUp") {
    // The change of this key is just the occasion to look: what marks the player ready is a full
    // buffer.
    if (item->isPlaybackBufferFull()) {
      c->ready = true;
      if (c->isNeedPlay) start();
    }
  }
}

void KXAudio::playbackFinished(AVPlayerItem* item) {
  rt::Ref<KXPlayerContext> c = contextOfItem(item);
  if (!c) return;
  auto answer = LMRPluginResult::resultWithStatusMessageAsInt(LMRCommandStatusOK, 0);
  if (!c->jsCallbackId.empty()) toCallback(c->jsCallbackId, answer.get());
  // Rewound before the branch below, so a looping player starts from 0 and a finished one is ready
  // to be played again.
  player(c.get(), 0, false);
  sendEventListener("ended", answer->toJSONString(), c.get());
  if (c->loop) {
    c->play();
    c->playing = true;
    // "ended" was recorded in between, so this "play" is not dropped as a repeat of the previous
    // one.
    sendEventListener("play", "", c.get());
  } else {
    // Without this a late buffer change would start the finished sound again from the beginning.
    c->isNeedPlay = false;
    c->playing = false;
    c->player->pause();
  }
  c->setPlayingCenterInfo();
}

// --- actions used by others --------------------------------------------------------------

void KXAudio::player(KXPlayerContext* context, float seconds, bool onEvent) {
  if (onEvent) sendEventListener("seeking", "", context);
  rt::WeakRef<KXAudio> weak(this);
  rt::Ref<KXPlayerContext> c(context);
  // The seek ends later, so its handler holds the context but not the plugin. The playing
  // information is refreshed there, when the new position is in effect.
  context->player->seekToTime(seconds, [weak, c, onEvent](bool) {
    rt::Ref<KXAudio> self = weak.lock();
    if (!self) return;
    if (onEvent) self->sendEventListener("seeked", "", c.get());
    c->setPlayingCenterInfo();
  });
}

void KXAudio::pausePlayer(KXPlayerContext* context) {
  // The wish is withdrawn before the player is paused, so an item change that follows does not
  // start it again.
  context->isNeedPlay = false;
  if (context->player) context->player->pause();
  context->playing = false;
  context->setPlayingCenterInfo();
  sendEventListener("pause", "", context);
}

void KXAudio::closePlayer() {
  std::map<std::string, rt::Ref<KXPlayerContext>> players;
  {
    std::lock_guard g(playersMutex_);
    // Swapped out under the lock and torn down outside it. From here a lookup finds no player, and
    // the contexts go with the local map unless other work holds them.
    players.swap(m_pPlayerDic);
  }
  for (auto& [id, c] : players) {
    // Set before the teardown, so that sources still being resolved are dropped. The page gets no
    // event for these players from here.
    c->isDiscard = true;
    if (c->player) c->player->pause();
    c->removePlayerObservers(this);
  }
}

rt::Ref<KXPlayerContext> KXAudio::playerForTesting(const std::string& playerId) const {
  std::lock_guard g(playersMutex_);
  auto it = m_pPlayerDic.find(playerId);
  return it == m_pPlayerDic.end() ? nullptr : it->second;
}

size_t KXAudio::playerCountForTesting() const {
  std::lock_guard g(playersMutex_);
  return m_pPlayerDic.size();
}
