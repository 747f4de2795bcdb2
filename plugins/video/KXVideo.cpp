/*
 * Keeps a page's native video players in a table keyed by the uid the page chose, and turns plugin
 * actions into calls on the context or play view found there. Creation converts the sources,
 * closes an earlier player of the same uid, reserves a place in the application, fills in the
 * context and only then enters it in the table. Events go the other way: a context hands them to
 * this plugin as its delegate, which answers the kept callback in the web view that registered it.
 * The table is read and changed under `tableMutex_`, but players are destroyed with the lock
 * released, on references taken beforehand.
 */
#include "plugins/video/KXVideo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/views/KXNativeView.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/web/LMRWebEngine.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/media/MediaSource.h"
#include "runtime/NSString.h"
#include "runtime/Ascii.h"

// The selectors are the names callers reach these methods by. The page's actions take one KXMethod
// argument, hence the single colon; a renamed selector would cut the page off from its action.
RT_DEFINE(KXVideo, KXPlugin, [](auto& b) {
  b.template method<&KXVideo::VideoPlayer>("VideoPlayer:")
      .template method<&KXVideo::getVideoPlayerById>("getVideoPlayerById:")
      .template method<&KXVideo::resize>("resize:")
      .template method<&KXVideo::VideoPlayer_play>("VideoPlayer_play:")
      .template method<&KXVideo::VideoPlayer_pause>("VideoPlayer_pause:")
      .template method<&KXVideo::VideoPlayer_stop>("VideoPlayer_stop:")
      .template method<&KXVideo::VideoPlayer_seek>("VideoPlayer_seek:")
      .template method<&KXVideo::VideoPlayer_playbackRate>("VideoPlayer_playbackRate:")
      .template method<&KXVideo::VideoPlayer_show>("VideoPlayer_show:")
      .template method<&KXVideo::VideoPlayer_hide>("VideoPlayer_hide:")
      .template method<&KXVideo::VideoPlayer_close>("VideoPlayer_close:")
      .template method<&KXVideo::VideoPlayer_hideStatusBar>("VideoPlayer_hideStatusBar:")
      .template method<&KXVideo::VideoPlayer_showStatusBar>("VideoPlayer_showStatusBar:")
      .template method<&KXVideo::VideoPlayer_requestFullScreen>("VideoPlayer_requestFullScreen:")
      .template method<&KXVideo::VideoPlayer_exitFullScreen>("VideoPlayer_exitFullScreen:")
      .template method<&KXVideo::VideoPlayer_sendDanmu>("VideoPlayer_sendDanmu:")
      .template method<&KXVideo::VideoPlayer_addEventListener>("VideoPlayer_addEventListener:")
      .template method<&KXVideo::VideoPlayer_setOptions>("VideoPlayer_setOptions:")
      .template method<[](KXVideo* self, NSString* uid) {
        // The selector carries an NSString that may be null, while the method wants a std::string,
        // so the adapter answers null for null. The result is widened to UIView for a caller that
        // knows nothing of players.
        return uid ? rt::Ref<UIView>(self->__getNativeViewById(uid->utf8())) : rt::Ref<UIView>();
      }>("__getNativeViewById:");
})

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) { return vor::asciiLower(a) == vor::asciiLower(b); }

// [x, y, width, height] in page points; missing or unreadable numbers read as 0. The
// size is capped as native views' sizes are: the player's layers and its danmaku rows
// are laid out by it.
CGRect frameOf(const vor::Json* value) {
  // A value that is there but is no list is reported; a missing one gives the zero rectangle
  // silently.
  if (value && !value->is_array()) {
    KXPluginParamHelper::refuseValue(value, "a list [x, y, width, height]", "0x0 is used");
  }
  if (!value || !value->is_array() || value->empty()) return CGRectZero;
  // The number is narrowed to float before the finite test, so one that overflows only as a float
  // also reads as 0. 1e12 still fits a float, passes here and is left to the cap below.
  auto item = [&](size_t i) {
    float v = i < value->size() ? static_cast<float>(KXPluginParamHelper::getFloatValue(&(*value)[i], 0)) : 0.0f;
    return std::isfinite(v) ? v : 0.0f;
  };
  // Only the size is capped; x and y go through as read.
  const CGSize size = KXNativeView::cappedSize({item(2), item(3)});
  return CGRectMake(item(0), item(1), size.width, size.height);
}

}  // namespace

// --- the table ---------------------------------------------------------------------------

rt::Ref<H5VideoContext> KXVideo::contextForUid(const std::string& uid) const {
  // Returns a counted reference, so the player outlives the lock even if another call erases its
  // entry. The mutex is not recursive: callers must not hold it here.
  std::lock_guard<std::mutex> g(tableMutex_);
  auto it = allVideoPlayer_.find(uid);
  return it == allVideoPlayer_.end() ? nullptr : it->second;
}

// Relies on argument 0 being the uid in the actions that use it. An unreadable uid and an unknown
// one both give null, which callers treat as "do nothing".
rt::Ref<H5VideoContext> KXVideo::contextOf(KXMethod* method) const {
  std::optional<std::string> uid = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  return uid ? contextForUid(*uid) : nullptr;
}

// The view gets its own reference before the local context reference goes away.
rt::Ref<H5VideoPlayView> KXVideo::__getNativeViewById(const std::string& uid) const {
  rt::Ref<H5VideoContext> context = contextForUid(uid);
  return context ? rt::Ref<H5VideoPlayView>(context->videoPlayView()) : nullptr;
}

// The map is ordered by uid, so of two players with one name the lower uid wins, not the older
// player: "t10" comes before "t2".
rt::Ref<H5VideoContext> KXVideo::__getVideoContextByName(const std::string& name) const {
  std::lock_guard<std::mutex> g(tableMutex_);
  for (const auto& [uid, context] : allVideoPlayer_) {
    if (context->userId() && equalsIgnoringCase(*context->userId(), name)) return context;
  }
  return nullptr;
}

// Decides in order: empty text stays empty, network and stream addresses return untouched,
// unsupported schemes become empty, and whatever is left is resolved as a file path. Callers see a
// refusal only as "", never as an error.
std::string KXVideo::playerSource(const std::string& source, const std::string& basePath, const LMRAppContext* app) {
  if (source.empty()) return source;
  const auto kind = vor::media::classifySource(source).kind;
  if (kind == vor::media::SourceKind::Network || kind == vor::media::SourceKind::Stream) return source;
  // A wrapper scheme ("concat:", "subfile:") would otherwise read as a relative path.
  if (kind == vor::media::SourceKind::Unsupported) return std::string();
  std::optional<std::string> sys = KWPathUtil::h5Path2SysPath(source, basePath, app);
  if (!sys) return std::string();
  // A FIFO or a device would hold the player's reader (and the program's exit) until
  // someone writes.
  struct stat st {};
  // stat follows links, so a link to a FIFO is judged by its target. A folder is refused as well.
  // When stat fails, as for a file that does not exist, the path still goes to the player.
  if (::stat(sys->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::string();
  return *sys;
}

// Relative paths are resolved against the calling frame's base URL, or against an empty base when
// there is no frame.
std::string KXVideo::h5Path2SysPath(const std::string& path) const {
  rt::Ref<LMRAppContext> app = appContext();
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  return playerSource(path, frame ? frame->baseURL() : std::string(), app.get());
}

// --- creation ----------------------------------------------------------------------------

void KXVideo::VideoPlayer(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("KXVideo");
  // Without a uid no later call could reach the player.
  std::optional<std::string> uid = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  if (!uid) {
    KXPluginParamHelper::refuseValue(method->getArgumentAtIndex(0), "text (the player's id)", "no player is made");
    return;
  }
  const CGRect frame = frameOf(method->getArgumentAtIndex(1));
  const vor::Json* given = method->getArgumentAtIndex(2);
  vor::Json options = given && given->is_object() ? *given : vor::Json::object();
  // Filled in before the setting is read from the options: movePosition compares the position with
  // "static" and "absolute", and an unset one would match neither, leaving the player where it is
  // for good.
  if (!options.contains(g_lmr_string_position)) options[g_lmr_string_position] = g_lmr_string_static;
  std::optional<std::string> name = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(3));

  rt::Ref<H5VideoPlaySetting> setting = H5VideoPlaySetting::settingWithOptions(&options);
  // The converted paths go into the setting only; `options` keeps the page's own text.
  if (setting->url) setting->url = h5Path2SysPath(*setting->url);
  if (setting->poster) setting->poster = h5Path2SysPath(*setting->poster);

  // A reused uid would orphan the earlier player, playing where nothing can reach it.
  if (rt::Ref<H5VideoContext> old = contextForUid(*uid)) {
    // Closing comes before the reservation below, so at the bound a reused uid can take over the
    // place its earlier player gives up.
    closeContext(old.get());
    std::lock_guard<std::mutex> g(tableMutex_);
    // Looked up again because the close ran without the lock; the entry is erased only if it still
    // holds that same player.
    auto it = allVideoPlayer_.find(*uid);
    if (it != allVideoPlayer_.end() && it->second == old) allVideoPlayer_.erase(it);
  }

  // Without an application context the slot stays empty and no bound applies.
  LMRAppContext::PlayerSlot slot;
  if (rt::Ref<LMRAppContext> app = appContext()) {
    auto reserved = app->reservePlayer(LMRAppContext::PlayerKind::Video, "the video player \"" + *uid + "\"");
    // Past the bound there is no player: later calls naming the uid do nothing.
    if (!reserved) return LMRLOG::NSLog("vorland: " + reserved.error().message);
    slot = std::move(reserved.value());
  }
  rt::Ref<H5VideoContext> context = H5VideoContext::contextWithFrame(frame, setting, options);
  // The context owns the place from here on, so the place is tied to the player's life and not to
  // this call.
  context->setPlayerSlot(std::move(slot));
  context->setIdentity(*uid, name);
  context->setDelegate(this);
  context->setWebviewId(JSFrameContextID());
  rt::Ref<LMRCoreAppFrame> page = JSFrameContext();
  // movePosition later reads this frame to find both of the container's possible parents, and
  // gives up without it.
  context->videoPlayView()->setAppFrame(page.get());
  {
    std::lock_guard<std::mutex> g(tableMutex_);
    // Entered once identity, delegate and web view id are set: the page thread may find the
    // context by name as soon as the lock is released.
    allVideoPlayer_[*uid] = context;
  }
  // An unnamed player goes into the calling page's web view now; a named one stays without a
  // parent until the page places it.
  if (!name && page) context->setHostedView(page->webEngine()->webview());
}

// Both keys are present even when nothing is found. The reference keeps the context alive while
// its uid and name are read after the lookup has released the lock.
rt::Ref<rt::Object> KXVideo::getVideoPlayerById(KXMethod* method) {
  std::optional<std::string> name = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  rt::Ref<H5VideoContext> context = name ? __getVideoContextByName(*name) : nullptr;
  vor::Json out = {{"uid", context ? context->uid() : std::string()},
                   {"name", context ? context->userId().value_or(std::string()) : std::string()}};
  return LMRPluginResult::resultWithJSON(out);
}

void KXVideo::resize(KXMethod* method) {
  // The whole rectangle is replaced: [3] moves the player to x 3 and makes it 0x0 instead of
  // keeping the old size.
  if (rt::Ref<H5VideoContext> c = contextOf(method)) c->setFrame(frameOf(method->getArgumentAtIndex(1)));
}

// --- driving -----------------------------------------------------------------------------

void KXVideo::VideoPlayer_play(KXMethod* method) {
  if (rt::Ref<H5VideoContext> c = contextOf(method)) c->videoPlayView()->play();
}

void KXVideo::VideoPlayer_pause(KXMethod* method) {
  if (rt::Ref<H5VideoContext> c = contextOf(method)) c->videoPlayView()->pause();
}

void KXVideo::VideoPlayer_stop(KXMethod* method) {
  if (rt::Ref<H5VideoContext> c = contextOf(method)) c->videoPlayView()->stop();
}

void KXVideo::VideoPlayer_seek(KXMethod* method) {
  rt::Ref<H5VideoContext> c = contextOf(method);
  // The default of -1 makes a missing or unreadable number fail the test below, while 0, the
  // start, passes.
  const double position = KXPluginParamHelper::getFloatValue(method->getArgumentAtIndex(1), -1);
  if (c && position >= 0) c->videoPlayView()->seek(static_cast<float>(position));
}

void KXVideo::VideoPlayer_playbackRate(KXMethod* method) {
  rt::Ref<H5VideoContext> c = contextOf(method);
  // As in seek, -1 stands for "no number"; a rate of 0 is passed on to the view.
  const double rate = KXPluginParamHelper::getFloatValue(method->getArgumentAtIndex(1), -1);
  if (c && rate >= 0) c->videoPlayView()->playbackReate(static_cast<float>(rate));
}

void KXVideo::VideoPlayer_show(KXMethod* method) {
  if (rt::Ref<H5VideoContext> c = contextOf(method)) c->setHidden(false);
}

void KXVideo::VideoPlayer_hide(KXMethod* method) {
  if (rt::Ref<H5VideoContext> c = contextOf(method)) c->setHidden(true);
}

void KXVideo::VideoPlayer_close(KXMethod* method) {
  rt::Ref<H5VideoContext> c = contextOf(method);
  if (!c) return;
  // Runs before the lock is taken, since the teardown raises events. The local reference keeps the
  // context alive until after its entry is erased.
  closeContext(c.get());
  std::lock_guard<std::mutex> g(tableMutex_);
  auto it = allVideoPlayer_.find(c->uid());
  if (it != allVideoPlayer_.end() && it->second == c) allVideoPlayer_.erase(it);
}

// Does not touch the table: the caller erases the entry. The window lets go of the view first,
// while the player still exists; without an application only the player is destroyed.
void KXVideo::closeContext(H5VideoContext* context) {
  if (rt::Ref<LMRAppContext> app = appContext()) app->appWindow()->removeNView(context->videoPlayView());
  context->destroy();
}

void KXVideo::VideoPlayer_hideStatusBar(KXMethod* method) {
  if (rt::Ref<H5VideoContext> c = contextOf(method)) c->hideStatusBar();
}

void KXVideo::VideoPlayer_showStatusBar(KXMethod* method) {
  if (rt::Ref<H5VideoContext> c = contextOf(method)) c->showStatusBar();
}

void KXVideo::VideoPlayer_requestFullScreen(KXMethod* method) {
  rt::Ref<H5VideoContext> c = contextOf(method);
  if (!c) return;
  c->videoPlayView()->requestFullScreen(H5VideoPlaySetting::directionFromObject(method->getArgumentAtIndex(1)));
}

void KXVideo::VideoPlayer_exitFullScreen(KXMethod* method) {
  if (rt::Ref<H5VideoContext> c = contextOf(method)) c->videoPlayView()->exitFullScreenForjs();
}

void KXVideo::VideoPlayer_sendDanmu(KXMethod* method) {
  rt::Ref<H5VideoContext> c = contextOf(method);
  const vor::Json* danmaku = method->getArgumentAtIndex(1);
  if (c && danmaku) c->videoPlayView()->sendDanmaku(*danmaku);
}

// --- events ------------------------------------------------------------------------------

void KXVideo::VideoPlayer_addEventListener(KXMethod* method) {
  rt::Ref<H5VideoContext> c = contextOf(method);
  std::optional<std::string> event = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(1));
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(2));
  // A listener without a callback id could never be answered.
  if (!c || !event || event->empty() || callbackId.empty()) return;
  // The registering web view is stored with the callback id, so the answer goes to the page that
  // asked, which need not be the one that made the player.
  c->setListener(callbackId, *event, method->htmlID());
}

// The event name is not needed, as the callback id already picks the listener. Null params become
// {}, and the final `true` keeps the callback alive for repeated events such as "timeupdate".
void KXVideo::sendEventToJsCallback(const std::string&, const std::string& callbackId, const vor::Json* params,
                                    const std::string& webviewId) {
  toSucessCallbackInWebview(callbackId, webviewId, params ? *params : vor::Json::object(), true);
}

// --- options -----------------------------------------------------------------------------

void KXVideo::VideoPlayer_setOptions(KXMethod* method) {
  rt::Ref<H5VideoContext> c = contextOf(method);
  const vor::Json* given = method->getArgumentAtIndex(1);
  if (!c || !given || !given->is_object() || given->empty()) return;
  const vor::Json options = *given;  // the page's own; kept whole for the geometry below
  H5VideoPlayView* view = c->videoPlayView();
  for (const auto& [rawKey, value] : options.items()) {
    // Lower-casing lets "Object-Fit" work as "object-fit", but it adds no hyphen: "objectFit"
    // becomes "objectfit", which is a different key.
    const std::string key = vor::asciiLower(rawKey);
    if (key == "direction") {
      view->setControlValue(H5VideoPlaySetting::directionFromObject(&value), "direction");
    } else if (key == "danmu-list") {
      // The new list replaces what is queued instead of adding to it; a value that is no list just
      // clears.
      view->clearDanmaku();
      if (value.is_array()) {
        for (const vor::Json& item : value) view->sendDanmaku(item);
      }
    } else if (key == "position") {
      movePosition(c.get(), value);
    } else if ((key == "src" || key == "poster") && value.is_string()) {
      // Converted as at creation, so a refused address reaches the view as empty text and a
      // relative page path as its sandbox path.
      view->setControlValue(h5Path2SysPath(value.get<std::string>()), key);
    } else {
      view->setControlValue(value, key);
    }
  }
  // One geometry key is enough, because the call merges the whole dictionary; the break keeps the
  // layout from running up to four times. These keys are matched as the page wrote them.
  for (const char* geometry : {g_lmr_string_width, g_lmr_string_height, g_lmr_string_top, g_lmr_string_left}) {
    if (options.contains(geometry)) {
      __setNativeView(c.get(), options);
      break;
    }
  }
}

void KXVideo::__setNativeView(H5VideoContext* context, const vor::Json& style) {
  H5VideoPlayView* view = context->videoPlayView();
  // Later styles add to the earlier ones, so a page may change one side only.
  vor::Json merged = view->options().value_or(vor::Json::object());
  if (!merged.is_object()) merged = vor::Json::object();
  // With {left 30, top 40, width 160, height 90} stored, {width 80} gives {30, 40, 80, 90}.
  for (const auto& [k, v] : style.items()) merged[k] = v;
  view->setOptions(merged);
  // Wrapped, the view's own rectangle is its container's space; its place on the page
  // is the container's.
  if (view->superview().get() == context->hostedView()) view->setFrame(context->hostedView()->frame());
  rt::Ref<LMRAppContext> app = appContext();
  if (!app) return;
  std::optional<std::string> parent = view->parent();
  // Whoever holds the view lays it out. A view that belongs to neither a frame nor the window only
  // has its options merged.
  if (view->belongTo() == KXNativeView::kBelongToFrame && parent) {
    if (rt::Ref<LMRCoreAppFrame> frame = app->appWindow()->getFrameByID(*parent)) frame->layoutNView(view);
  } else if (view->belongTo() == KXNativeView::kBelongToAppWindow) {
    app->appWindow()->layoutNView(view);
  }
}

void KXVideo::movePosition(H5VideoContext* context, const vor::Json& value) {
  if (!value.is_string()) return;
  H5VideoPlayView* view = context->videoPlayView();
  // The container itself, not whatever holds the view: in full screen that is the
  // window, which must not move into the page. A container not placed yet stays so.
  rt::Ref<UIView> container(context->hostedView());
  rt::Ref<LMRCoreAppFrame> page = view->appFrame();
  if (!container->superview() || !page) return;
  // A reference into the setting, so the assignments below are what the next call compares with.
  std::optional<std::string>& position = view->setting()->position;
  const std::string wanted = value.get<std::string>();
  // Moves only on a change from the opposite value. A player created as "absolute" sits in the web
  // content, and asking for "absolute" again leaves it there; it has to become "static" first.
  if (wanted == "absolute" && position == "static") {
    page->addSubview(container.get());
    page->bringSubviewToFront(container.get());
    position = "absolute";
  } else if (wanted == "static" && position == "absolute") {
    page->webEngine()->webview()->addSubview(container.get());
    position = "static";
  }
}

// --- frames and the end ------------------------------------------------------------------

std::vector<rt::Ref<H5VideoContext>> KXVideo::contextsInAppFrame(const LMRCoreAppFrame* frame) const {
  std::vector<rt::Ref<H5VideoContext>> found;
  if (!frame) return found;
  std::lock_guard<std::mutex> g(tableMutex_);
  for (const auto& [uid, context] : allVideoPlayer_) {
    std::optional<std::string> parent = context->videoPlayView()->parent();
    if (context->webviewId() == frame->frameID() || (parent && *parent == frame->frameID())) found.push_back(context);
  }
  return found;
}

void KXVideo::onAppFrameWillClose(LMRCoreAppFrame* frame) {
  // Collected before anything is destroyed, and erased by identity afterwards. `closing` is
  // declared before the lock, so the last references drop after the lock is released.
  std::vector<rt::Ref<H5VideoContext>> closing = contextsInAppFrame(frame);
  for (const auto& c : closing) c->destroy();
  std::lock_guard<std::mutex> g(tableMutex_);
  std::erase_if(allVideoPlayer_, [&](const auto& entry) {
    return std::find(closing.begin(), closing.end(), entry.second) != closing.end();
  });
}

// A player shows only while neither the frame that made it nor the frame that holds it is
// hidden, nor the web view content it sits in: whichever changes, all are read, so
// showing one never unhides a player another still hides.
void KXVideo::followFrames(const LMRCoreAppFrame* changed, bool changedHidden) {
  rt::Ref<LMRAppContext> app = appContext();
  auto hidden = [&](const std::string& id) {
    // The hook's word counts for the changed frame, not the state stored in it. Another frame that
    // cannot be found counts as visible.
    if (id == changed->frameID()) return changedHidden;
    rt::Ref<LMRCoreAppFrame> frame = app ? app->appWindow()->getFrameByID(id) : nullptr;
    return frame && frame->isHiddenState();
  };
  // A player in a page's content (not placed on a frame, whose native views stay when
  // only its content hides).
  auto inHiddenContent = [](H5VideoContext& c) {
    // Starts at the container, not the view, which may be away in full screen, and lets the
    // nearest web content view above it decide.
    for (rt::Ref<UIView> v = c.hostedView() ? c.hostedView()->superview() : nullptr; v; v = v->superview()) {
      if (rt::cast<LMRWebContentView>(v.get())) return v->isHidden();
    }
    return false;
  };
  for (const auto& c : contextsInAppFrame(changed)) {
    std::optional<std::string> holder = c->videoPlayView()->parent();
    // Made in a shown frame and held in a hidden one, the player is hidden; showing the maker
    // again changes nothing until the holder is shown too.
    c->setHidden(hidden(c->webviewId()) || (holder && hidden(*holder)) || inHiddenContent(*c));
  }
}

void KXVideo::onAppFrameContentShown(LMRCoreAppFrame* frame, bool shown) {
  (void)shown;  // read from the content itself, with the frames'
  // Hiding the content does not change the frame's own state, so that state is passed as it
  // stands.
  if (frame) followFrames(frame, frame->isHiddenState());
}

void KXVideo::onAppFrameDidShow(LMRCoreAppFrame* frame) {
  if (frame) followFrames(frame, false);
}

void KXVideo::onAppFrameDidHidden(LMRCoreAppFrame* frame) {
  if (frame) followFrames(frame, true);
}

void KXVideo::onDestroy() {
  std::map<std::string, rt::Ref<H5VideoContext>> all;
  {
    std::lock_guard<std::mutex> g(tableMutex_);
    // Swapped out under the lock and destroyed after it, so lookups made meanwhile find an empty
    // table and a second call has nothing to do.
    all.swap(allVideoPlayer_);
  }
  for (const auto& [uid, c] : all) c->destroy();
}
