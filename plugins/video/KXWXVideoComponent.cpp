/*
 * Connects a page's video element to a native player held by a WXH5VideoContext. Creation keeps
 * the attributes and takes a player place. The context is built on first need, when the view
 * loads, layout finishes or a cover child is inserted, and creatFrame then hands it the frame and
 * setting. Page calls go through the registered export table to methods that forward to the
 * current player and do nothing while there is none. In the other direction, the context calls
 * back as its delegate, which feeds page events and resizes the cover on full screen changes.
 */
#include "plugins/video/KXWXVideoComponent.h"

#include "core/base/KXPluginParamHelper.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/modules/LMRNativeModule.h"
#include "plugins/video/KXVideo.h"
#include "platform/foundation/URL.h"
#include "platform/media/MediaSource.h"
#include "platform/ui/UIScreen.h"

RT_DEFINE(KXWXVideoComponent, LMRComponent)

namespace {

// The complete list of names addEvent accepts; other names are dropped silently, so a new event
// must be added here before a page can receive it.
const std::set<std::string> kEvents{"play",    "pause", "ended",           "timeupdate",     "fullscreenchange",
                                    "waiting", "error", "fullscreenclick", "controlstoggle", "click"};

// The method is a template argument, so the lambda captures nothing. The static_cast is unchecked:
// it relies on these entries being registered only for KXWXVideoComponent.
template <void (KXWXVideoComponent::*M)()>
LMRModuleExport plain(const char* exportName, const char* selector) {
  return {exportName, selector, "",
          [](rt::Object& c, const LMRModuleCall&) { (static_cast<KXWXVideoComponent&>(c).*M)(); }};
}

// The argument is passed on as a pointer, so a method wrapped this way has to cope with null
// itself.
template <void (KXWXVideoComponent::*M)(const vor::Json*)>
LMRModuleExport oneArg(const char* exportName, const char* selector) {
  return {exportName, selector, "v",
          [](rt::Object& c, const LMRModuleCall& call) { (static_cast<KXWXVideoComponent&>(c).*M)(call.argument(0)); }};
}

// The element type "video" and its methods, registered when the library loads.
const bool kRegistered = [] {
  LMRModuleRegistry::registerComponent(
      "video", "KXWXVideoComponent",
      {
          plain<&KXWXVideoComponent::play>("wx_export_method_51", "play"),
          plain<&KXWXVideoComponent::pause>("wx_export_method_52", "pause"),
          plain<&KXWXVideoComponent::stop>("wx_export_method_53", "stop"),
          oneArg<&KXWXVideoComponent::playbackRate>("wx_export_method_54", "playbackRate:"),
          oneArg<&KXWXVideoComponent::seek>("wx_export_method_55", "seek:"),
          {"wx_export_method_56", "sendDanmu:", "v",
           [](rt::Object& c, const LMRModuleCall& call) {
             // sendDanmu takes a reference, so a null argument has to be stopped here, before the
             // dereference; that is why this entry is written out instead of using oneArg.
             if (const vor::Json* d = call.argument(0)) static_cast<KXWXVideoComponent&>(c).sendDanmu(*d);
           }},
          oneArg<&KXWXVideoComponent::requestFullScreen>("wx_export_method_57", "requestFullScreen:"),
          plain<&KXWXVideoComponent::exitFullScreen>("wx_export_method_58", "exitFullScreen"),
          plain<&KXWXVideoComponent::hideStatusBar>("wx_export_method_59", "hideStatusBar"),
          plain<&KXWXVideoComponent::showStatusBar>("wx_export_method_60", "showStatusBar"),
      });
  return true;
}();

}  // namespace

KXWXVideoComponent::~KXWXVideoComponent() {
  // The context was given this object as its delegate, so it is destroyed while the component is
  // still whole. Members go after this body, so the player place is given back only once destroy()
  // has returned.
  if (videoContext_) videoContext_->destroy();
}

bool KXWXVideoComponent::initWithRef(const std::string& ref, const std::string& type, const vor::Json& styles,
                                     const vor::Json& attributes, const std::vector<std::string>& events,
                                     const std::string& instanceId) {
  (void)kRegistered;
  // The base gets an empty event list; the real names go through addEvent below, which filters
  // them.
  if (!LMRComponent::initWithRef(ref, type, styles, attributes, {}, instanceId)) return false;
  if (rt::Ref<LMRAppContext> app = LMRAppContext::active()) {
    // The place is taken before any player exists, so a refused element never builds one. With no
    // active application there is nothing to count against and creation goes on without a place.
    auto slot = app->reservePlayer(LMRAppContext::PlayerKind::Video, "the video element " + ref);
    if (!slot) return refuse(slot.error().message);
    playerSlot_ = std::move(slot.value());
  }
  pattributes_ = attributes;
  for (const auto& e : events) addEvent(e);
  return true;
}

// Safe to repeat: the guard keeps the first context, so whichever of its callers comes first
// builds it and the others reuse it. The source and poster are converted here, before creatFrame
// receives the setting.
void KXWXVideoComponent::makeContext() {
  if (videoContext_) return;
  setting_ = WXH5VideoPlaySetting::settingWithOptions(&pattributes_);
  if (setting_->url) setting_->url = convertVideoUrlString(*setting_->url);
  if (setting_->poster) setting_->poster = convertPoster(*setting_->poster);
  videoContext_ = rt::make<WXH5VideoContext>();
  videoContext_->setDelegate(this);
}

rt::Ref<UIView> KXWXVideoComponent::loadView() {
  makeContext();
  return rt::Ref<UIView>(videoContext_->tVideoPlayView());
}

void KXWXVideoComponent::viewDidLoad() {
  LMRComponent::viewDidLoad();
  videoContext_->creatFrame(view()->frame(), setting_, nullptr);
  qx_setDefaultWidthPixel(300, 225);
}

void KXWXVideoComponent::layoutDidFinish() {
  makeContext();
  // The same setting goes in again, now with the frame that layout produced.
  videoContext_->creatFrame(view()->frame(), setting_, nullptr);
}

void KXWXVideoComponent::updateAttributes(const vor::Json& attributes) { setOptions(attributes); }

void KXWXVideoComponent::addEvent(const std::string& name) {
  if (kEvents.count(name)) listened_.insert(name);
}

void KXWXVideoComponent::removeEvent(const std::string& name) { listened_.erase(name); }

void KXWXVideoComponent::insertSubview(LMRComponent* child, int64_t) {
  if (!child || child->type() != "y-scalable") return;
  makeContext();
  WXH5VideoPlayView* player = videoContext_->videoPlayView();
  if (!player) {
    // Asking for the view is what brings the player into being, through loadView and then
    // creatFrame in viewDidLoad, so the pointer is fetched again afterwards.
    view();
    player = videoContext_->videoPlayView();
  }
  player->addSubview(child->view());
  subCoverView_ = child;
  // Kept as the size the cover returns to when full screen ends.
  initViewSize_ = calculatedFrame().size;
  player->bringSubviewToFront(child->view());
}

// --- exported methods ------------------------------------------------------------------

void KXWXVideoComponent::play() {
  if (videoContext_ && videoContext_->videoPlayView()) videoContext_->videoPlayView()->play();
}
void KXWXVideoComponent::pause() {
  if (videoContext_ && videoContext_->videoPlayView()) videoContext_->videoPlayView()->pause();
}
void KXWXVideoComponent::stop() {
  if (videoContext_ && videoContext_->videoPlayView()) videoContext_->videoPlayView()->stop();
}
void KXWXVideoComponent::playbackRate(const vor::Json* rate) {
  // The fallback of -1 fails the test below, so an unusable argument is ignored just like a
  // negative one, while 0 is passed on.
  const double r = KXPluginParamHelper::getFloatValue(rate, -1);
  if (r >= 0 && videoContext_ && videoContext_->videoPlayView())
    videoContext_->videoPlayView()->playbackReate(static_cast<float>(r));
}
void KXWXVideoComponent::seek(const vor::Json* position) {
  const double p = KXPluginParamHelper::getFloatValue(position, -1);
  if (p >= 0 && videoContext_ && videoContext_->videoPlayView())
    videoContext_->videoPlayView()->seek(static_cast<float>(p));
}
void KXWXVideoComponent::sendDanmu(const vor::Json& danmu) {
  if (videoContext_ && videoContext_->videoPlayView()) videoContext_->videoPlayView()->sendDanmaku(danmu);
}
void KXWXVideoComponent::requestFullScreen(const vor::Json* options) {
  const vor::Json* direction = options && options->is_object() ? KXPluginParamHelper::valueInDict(options, "direction")
                                                               : nullptr;
  // Options that are not an object, or that hold no direction, give 2.
  const int64_t d = direction ? H5VideoPlaySetting::directionFromObject(direction) : 2;
  if (videoContext_ && videoContext_->videoPlayView()) videoContext_->videoPlayView()->requestFullScreen(d);
}
void KXWXVideoComponent::exitFullScreen() {
  if (videoContext_ && videoContext_->videoPlayView()) videoContext_->videoPlayView()->exitFullScreenForjs();
}
void KXWXVideoComponent::hideStatusBar() {
  if (videoContext_) videoContext_->hideStatusBar();
}
void KXWXVideoComponent::showStatusBar() {
  if (videoContext_) videoContext_->showStatusBar();
}

// --- sources and options ---------------------------------------------------------------

std::string KXWXVideoComponent::convertVideoUrlString(const std::string& url) {
  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  // The web-page player's gate: what it refuses (a file outside the sandbox, a FIFO, a
  // wrapper scheme) is no source here either, rather than the text as given.
  std::string source = KXVideo::playerSource(url, std::string(), app.get());
  // The kind is judged from the address as given, not from the converted result. An empty result
  // and non-file sources return unchanged; only a file path is turned into a file address.
  if (source.empty() || vor::media::classifySource(url).kind != vor::media::SourceKind::File) return source;
  return vor::URL::fileURLWithPath(source).toString();
}

std::string KXWXVideoComponent::convertPoster(const std::string& poster) {
  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  // A path that cannot be resolved gives an empty string, so callers always have a string to set.
  auto sys = KWPathUtil::h5Path2SysPath(poster, app ? app->workRootPath() : std::string(), app.get());
  return sys.value_or(std::string());
}

void KXWXVideoComponent::setOptions(const vor::Json& options) {
  if (!options.is_object() || options.empty()) return;
  WXH5VideoPlayView* player = videoContext_ ? videoContext_->videoPlayView() : nullptr;
  for (auto it = options.begin(); it != options.end(); ++it) {
    const std::string& key = it.key();
    const vor::Json& value = it.value();
    if (key == "direction") {
      if (player) player->setControlValue(vor::Json(H5VideoPlaySetting::directionFromObject(&value)), "direction");
    } else if (key == "danmuList") {
      // Clearing comes before the array check, so a new list replaces the old one and a value that
      // is not an array just empties it.
      if (player) player->clearDanmaku();
      if (value.is_array())
        for (const auto& d : value) sendDanmu(d);
    } else if (key == "src") {
      if (player && value.is_string()) player->setControlValue(vor::Json(convertVideoUrlString(value.get<std::string>())), "src");
    } else if (key == "poster") {
      // Read from the sandbox like the poster given at creation, never from elsewhere.
      if (player && value.is_string())
        player->setControlValue(vor::Json(convertPoster(value.get<std::string>())), "poster");
    } else if (player) {
      player->setControlValue(value, key);
    }
  }
}

// --- events and full screen ------------------------------------------------------------

void KXWXVideoComponent::sendEvent(const std::string& name, const vor::Json* params) {
  // Null parameters become an empty object, so the page always gets an object.
  if (!listened_.count(name)) return;
  fireEvent(name, params ? *params : vor::Json::object());
}

void KXWXVideoComponent::videoPlayerEnterFullScreen(int64_t o) { fullscreenchange(true, o); }
void KXWXVideoComponent::videoPlayerExitFullScreen(int64_t o) { fullscreenchange(false, o); }

void KXWXVideoComponent::fullscreenchange(bool entering, int64_t o) {
  // The cover is held weakly, so it may be gone by now, or may never have been inserted; either
  // way there is nothing to resize.
  rt::Ref<LMRComponent> cover = subCoverView_.lock();
  if (!cover) return;
  float width = static_cast<float>(initViewSize_.width);
  float height = static_cast<float>(initViewSize_.height);
  if (entering) {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double W = screen.size.width, H = screen.size.height;
    // Orientation 1 gets the shorter side as width and others the longer, whichever way the bounds
    // are reported. With bounds 390 by 844, o = 1 keeps 390 by 844 and o = 3 swaps to 844 by 390;
    // with bounds already 844 by 390, o = 3 keeps them and o = 1 swaps.
    const bool swap = (o == 1) != (W < H);
    width = static_cast<float>(swap ? H : W);
    height = static_cast<float>(swap ? W : H);
  }
  LMRFlexNode& node = cover->flexCssNode();
  // Each style is written only when it differs, so a repeated notification leaves the node
  // untouched.
  if (node.styleWidth() != width) node.setStyleWidth(width);
  if (node.styleHeight() != height) node.setStyleHeight(height);
}
