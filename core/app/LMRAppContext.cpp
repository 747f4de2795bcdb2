/*
 * Holds the state of one running application: its window of web frames, its features, page sink,
 * user agent, resource rules and counts of open players. Settings behind stateMutex_ are stored
 * under the lock, and frames that must follow a change are told after it is released. Player
 * limits use shared atomic counters instead of that lock. A separate mutex guards the process-wide
 * active context, which setActive replaces and the host's layers look up.
 */
#include "core/app/LMRAppContext.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "core/web/H5CoreWebviewCreateOptins.h"
#include "core/base/KXObject.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/app/LMRCore.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/base/LMRPageSink.h"
#include "core/base/LMRLOG.h"
#include "core/web/LMRWebEngine.h"
#include "platform/ui/UIColor.h"

RT_DEFINE(LMRAppSetting, rt::Object)
RT_DEFINE(LMRAppContext, rt::Object)

LMRAppContext::LMRAppContext()
    : appInfo_(rt::make<LMRAppInfo>()),
      featureList_(rt::make<LMRFeatureList>()),
      appWindow_(rt::make<LMRAppWindow>(this)),
      feature_(rt::make<LMRFeatureManager>(this)),
      appSetting_(rt::make<LMRAppSetting>()) {}

LMRAppContext::~LMRAppContext() = default;

rt::Ref<LMRCoreAppFrame> LMRAppContext::mainFrame() {
  return appWindow_->createFrame(appInfo_->appID(), appInfo_->appID());
}

rt::Ref<LMRHostFrame> LMRAppContext::hostMainFrame() { return mainFrame(); }

rt::Ref<LMRHostFrame> LMRAppContext::hostFrameByID(const std::string& frameID, bool withClosing) const {
  return withClosing ? appWindow_->getFrameByID(frameID) : appWindow_->getFrameByIDWithOutClosing(frameID);
}

std::vector<rt::Ref<LMRCoreAppFrame>> LMRAppContext::webFrames() const { return appWindow_->allFrames(); }

// Without a frame ID the view is laid out in the window itself; an ID that names no frame does
// nothing.
void LMRAppContext::layoutNativeView(KXNativeView* view, const std::optional<std::string>& frameID) {
  if (!appWindow_) return;
  if (!frameID) return appWindow_->layoutNView(view);
  if (rt::Ref<LMRCoreAppFrame> frame = appWindow_->getFrameByID(*frameID)) frame->layoutNView(view);
}

namespace {

// A new web view's place in the window: its styles' "left", "top", "width" and
// "height" (a length, "px" or "%" of the window), the rest of the window where one is
// missing; without any of them it fills the window.
void placeByStyles(LMRCoreAppFrame* frame, const vor::Json& styles) {
  static const char* kPlacing[] = {"left", "top", "width", "height"};
  // Only the presence of a key is tested. The values reach the frame through setOptions, which
  // createWebview calls before this.
  if (std::none_of(std::begin(kPlacing), std::end(kPlacing), [&](const char* k) { return styles.contains(k); })) return;
  frame->NWindowShowSetOptionAnimationDestLayoutRect(frame->frame());
}

}  // namespace

// An ID already in use gives back the existing frame unchanged: the url and the other options are
// then ignored, and the limit is not checked.
rt::Ref<LMRCoreAppFrame> LMRAppContext::createWebview(const std::string& url,
                                                      const H5CoreWebviewCreateOptins* options) {
  std::string id = options && options->UUID() && !options->UUID()->empty() ? *options->UUID() : KXObject::genUUID();
  if (rt::Ref<LMRCoreAppFrame> existing = appWindow_->getFrameByID(id)) return existing;
  size_t opened = 0;
  // Each comparison adds 0 or 1, so only frames of the opened kind use up the limit.
  for (const auto& f : appWindow_->allFrames()) opened += f->kind() == LMRCoreAppFrame::kKindOpened;
  // Tested before createFrame, so a refusal leaves no half-made frame in the window.
  if (opened >= kMaxWebviews) {
    LMRLOG::NSLog("vorland: the web view \"" + id + "\" is not opened: " + std::to_string(kMaxWebviews) +
                  " are open, the most an application may have; close one first");
    return nullptr;
  }
  std::string name = options && options->name() ? *options->name() : std::string();
  rt::Ref<LMRCoreAppFrame> frame = appWindow_->createFrame(id, name);
  frame->removeFromSuperview();
  frame->setBelongTo(LMRCoreAppFrame::kBelongToNone);
  frame->setKind(LMRCoreAppFrame::kKindOpened);
  if (options) {
    if (options->styels() && options->styels()->is_object()) {
      frame->setOptions(*options->styels());
      placeByStyles(frame.get(), *options->styels());
    }
    if (options->openedWebviewId()) frame->setOpener(*options->openedWebviewId());
    // Must come before the target is worked out below, which reads the base back from the frame.
    if (options->baseUrl()) frame->setBaseURL(*options->baseUrl());
  }
  std::string target = url;
  // A relative address under a web base resolves there; page paths resolve as files.
  const std::string base = frame->baseURL();
  const bool webBase = base.rfind("http://", 0) == 0 || base.rfind("https://", 0) == 0;
  if (!target.empty() && target.find("://") == std::string::npos && webBase) {
    if (target[0] == '/') {
      // The search starts after "://", so the slashes of the scheme are not taken for the path.
      // With base path /a/b, target /c gives /c on the same host. If the base has no path, find
      // gives npos and substr keeps the whole base.
      size_t host = base.find('/', base.find("://") + 3);
      target = base.substr(0, host) + target;
    } else {
      // The whole base counts as a folder: base path /a/b with target c gives /a/b/c, with one
      // slash added only when the base lacks it.
      target = (base.back() == '/' ? base : base + "/") + target;
    }
  }
  if (!target.empty()) {
    // Without options the page loads at once; otherwise the address may be left with the frame as
    // a pending load.
    if (!options || options->immediatelyLoad()) {
      frame->loadPage(target);
    } else {
      frame->setPendingLoad(target);
    }
  }
  return frame;
}

namespace {

// One reserved place in a player count, given back by the destructor. Copying is deleted because
// each copy would lower the count again. Sharing ownership of the counter lets a slot outlive the
// context that issued it.
struct HeldPlayer {
  explicit HeldPlayer(std::shared_ptr<std::atomic<size_t>> c) : count(std::move(c)) {}
  ~HeldPlayer() { --*count; }
  HeldPlayer(const HeldPlayer&) = delete;
  HeldPlayer& operator=(const HeldPlayer&) = delete;
  std::shared_ptr<std::atomic<size_t>> count;
};

}  // namespace

size_t LMRAppContext::maxPlayers(PlayerKind kind) {
  return kind == PlayerKind::Video ? kMaxVideoPlayers : kMaxAudioPlayers;
}

size_t LMRAppContext::playerCount(PlayerKind kind) const {
  return kind == PlayerKind::Video ? videoPlayers_->load() : audioPlayers_->load();
}

vor::Result<LMRAppContext::PlayerSlot> LMRAppContext::reservePlayer(PlayerKind kind, const std::string& what) {
  const std::shared_ptr<std::atomic<size_t>>& count = kind == PlayerKind::Video ? videoPlayers_ : audioPlayers_;
  const size_t max = maxPlayers(kind);
  // Lock-free reservation. When another thread changes the count first, compare_exchange_weak
  // reloads held and the limit is tested again. With one place left and two callers, one raises
  // the count to max; the other then sees held equal to max and gets the error.
  size_t held = count->load();
  do {
    if (held >= max) {
      return vor::Error{-1, what + " is not made: " + std::to_string(max) +
                                (kind == PlayerKind::Video ? " video" : " audio") +
                                " players are open, the most an application may have; close one first"};
    }
  } while (!count->compare_exchange_weak(held, held + 1));
  // The count is already raised here; destroying the HeldPlayer lowers it again.
  return PlayerSlot(std::make_shared<HeldPlayer>(count));
}

// Gives null when the manifest is not an object, when "secondwebview" is absent or not an object,
// when its "id" is not a string, or when that frame is missing or closing.
rt::Ref<LMRCoreAppFrame> LMRAppContext::secondWebview() const {
  auto it = manifest_.is_object() ? manifest_.find("secondwebview") : manifest_.end();
  if (it == manifest_.end() || !it->is_object()) return nullptr;
  auto id = it->find("id");
  if (id == it->end() || !id->is_string()) return nullptr;
  return appWindow_->getFrameByIDWithOutClosing(id->get<std::string>());
}

void LMRAppContext::close() {
  for (const auto& frame : appWindow_->allFrames()) appWindow_->closeFrame(frame->frameID());
  feature_->destroyAll();
}

bool LMRAppContext::splashClosed() const {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  // Without a core there is no loading page to wait for, so the splash counts as closed.
  return !core || !core->isLoadingPageShown();
}

void LMRAppContext::doCloseSplashscreen() {
  if (rt::Ref<LMRCore> core = LMRCore::Instance()) core->closeLoadingPage();
}

rt::Ref<UIColor> LMRAppContext::statusBarColor() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return statusBarColor_;
}

void LMRAppContext::setStatusBarColor(UIColor* color) {
  std::lock_guard<std::mutex> g(stateMutex_);
  statusBarColor_ = color;
}

std::optional<std::string> LMRAppContext::userAgent() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return userAgent_;
}

void LMRAppContext::setCustumUserArgent(const std::string& agent, bool check) {
  // A control character, such as a line break, refuses the whole text and leaves the earlier agent
  // in place. Reading bytes as unsigned lets UTF-8 through: 0xC3 as a signed char would be -61,
  // below 0x20, and be refused.
  for (unsigned char c : agent) {
    if (c < 0x20 || c == 0x7f) return;
  }
  std::string text = agent;
  // With check set, the token is added once, after a space; an empty agent becomes the token
  // alone, and text that already contains it is unchanged.
  if (check && text.find(kUserAgentToken) == std::string::npos) text += text.empty() ? kUserAgentToken : std::string(" ") + kUserAgentToken;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    userAgent_ = text;
  }
  // Pages already in the browser announce it from their next request on.
  if (!appWindow_) return;
  for (const auto& frame : appWindow_->allFrames()) frame->webEngine()->setUserAgent(text);
}

std::shared_ptr<LMRPageSink> LMRAppContext::pageSink() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return pageSink_ ? pageSink_ : LMRPageSink::none();
}

void LMRAppContext::setPageSink(std::shared_ptr<LMRPageSink> sink) {
  // A sink that also carries the application's calls (the page channel) holds the
  // application it serves from now on.
  if (sink) sink->serveApplication(this);
  // Stored only after serveApplication has returned, so pageSink() does not hand out the new sink
  // before it knows its application. That call also runs without the lock, which is not recursive.
  std::lock_guard<std::mutex> g(stateMutex_);
  pageSink_ = std::move(sink);
}

void LMRAppContext::addOverrideResourceRule(const vor::Json& rule, const std::string& webviewKey) {
  const std::string what = "vorland: the resource rules of web view \"" + webviewKey + "\"";
  std::vector<std::string> notes;
  vor::Result<LMRRequestRules> parsed = LMRRequestRules::parse(rule, &notes);
  // Notes are logged before the result is tested, so they appear for refused rules too.
  for (const std::string& note : notes) LMRLOG::NSLog(what + ": " + note);
  if (!parsed) {
    LMRLOG::NSLog(what + ": the rules given are refused: " + parsed.error().message);
    return;
  }
  if (parsed->empty()) return;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    // Rules are kept twice: parsed by web view here, and as the given JSON below. A failed append
    // returns before the JSON is recorded, which keeps the two in step.
    if (!resourceRules_[webviewKey].append(parsed.value())) {
      LMRLOG::NSLog(what + ": the rules given are refused: a web view has at most " +
                    std::to_string(LMRRequestRules::kMaxRules) + " rules");
      return;
    }
    overrideResourceRules_.push_back(vor::Json{{"rule", rule}, {"webview", webviewKey}});
  }
  if (!appWindow_) return;
  // Runs after the lock is released, so code reached from here can call overrideResourceRulesFor,
  // which takes the same mutex. Without such a frame the rules simply stay stored under its key.
  if (rt::Ref<LMRCoreAppFrame> frame = appWindow_->getFrameByID(webviewKey)) frame->webEngine()->applyRequestRules();
}

vor::Json LMRAppContext::overrideResourceRules() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return overrideResourceRules_;
}

LMRRequestRules LMRAppContext::overrideResourceRulesFor(const std::string& webviewKey) const {
  std::lock_guard<std::mutex> g(stateMutex_);
  auto it = resourceRules_.find(webviewKey);
  return it == resourceRules_.end() ? LMRRequestRules() : it->second;
}

void LMRAppContext::dropOverrideResourceRules(const std::string& webviewKey) {
  std::lock_guard<std::mutex> g(stateMutex_);
  resourceRules_.erase(webviewKey);
  vor::Json kept = vor::Json::array();
  for (vor::Json& r : overrideResourceRules_) {
    // Entries of other web views are moved out, which empties them in the old array; it must
    // therefore be replaced by kept afterwards.
    if (r["webview"] != webviewKey) kept.push_back(std::move(r));
  }
  overrideResourceRules_ = std::move(kept);
}

namespace {
std::mutex gActiveMutex;
// A function-local static is built on first use, so a lookup during static initialisation still
// finds a constructed, empty slot.
rt::Ref<LMRAppContext>& activeSlot() {
  static rt::Ref<LMRAppContext> active;
  return active;
}
// Converts to the host type; active itself returns a different Ref type, so its address would not
// fit a function pointer returning Ref<LMRHostApp>.
rt::Ref<LMRHostApp> activeHost() { return LMRAppContext::active(); }
// The host's layers find the running application through this.
[[maybe_unused]] const bool gActiveInstalled = (LMRHostApp::installActiveLookup(&activeHost), true);
}  // namespace

rt::Ref<LMRAppContext> LMRAppContext::active() {
  std::lock_guard<std::mutex> g(gActiveMutex);
  return activeSlot();
}

void LMRAppContext::setActive(rt::Ref<LMRAppContext> context) {
  // Declared outside the locked block so that the previous context is released after gActiveMutex
  // is. If this was its last reference, its destructor runs then, and a call to active() from
  // there would not deadlock.
  rt::Ref<LMRAppContext> old;
  {
    std::lock_guard<std::mutex> g(gActiveMutex);
    old = std::exchange(activeSlot(), std::move(context));
  }
}
