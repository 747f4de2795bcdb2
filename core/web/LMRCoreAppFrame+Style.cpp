// A frame's styles after creation: layout, keyboard mode, injected style sheets and
// scripts, bounce, favourite and share options (see LMRCoreAppFrame.h).
#include "core/engine/KWPathUtil.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRLOG.h"
#include "core/web/LMRCoreAppFrame.h"

namespace {

// The application's own page for `path`, or nothing (remote, other roots, escapes).
std::optional<std::string> ownPage(const std::string& path, const LMRCoreAppFrame& frame) {
  if (path.find("://") != std::string::npos && path.rfind("file://", 0) != 0) return std::nullopt;
  rt::Ref<LMRWebHostApp> ctx = frame.hostApp();
  if (!ctx) return std::nullopt;
  std::optional<std::string> root = KWPathUtil::h5Path2SysPath("_www/", "", ctx.get());
  std::optional<std::string> sys = KWPathUtil::h5Path2SysPath(path, frame.baseURL(), ctx.get());
  if (!root || !sys || sys->rfind(*root, 0) != 0) return std::nullopt;
  return sys;
}

}  // namespace

// A missing key, an explicit null and styles that are no object all compare as null, so {} and
// {"top": null} do not differ. Values are compared as JSON, not as lengths: "0" and 0 count as a
// change, while a key outside the list, such as a colour, does not.
bool LMRCoreAppFrame::styleHasLayoutChange(const vor::Json& a, const vor::Json& b) {
  static const char* keys[] = {"left", "top", "width", "height", "right", "bottom", "margin", "position", "dock"};
  auto value = [](const vor::Json& styles, const char* key) -> vor::Json {
    if (!styles.is_object()) return nullptr;
    auto it = styles.find(key);
    return it == styles.end() ? vor::Json(nullptr) : *it;
  };
  for (const char* k : keys) {
    if (value(a, k) != value(b, k)) return true;
  }
  return false;
}

void LMRCoreAppFrame::setNViewSuperView(LMRCoreAppFrame* child, bool replace) {
  if (!child || child == this) return;
  // Without `replace` a child already in this frame is left where it is. With it, the child goes
  // through `appendNView` again, which renews its entry under its frame id.
  if (!replace && child->superview() == this) return;
  appendNView(child, child->frameID());
}

void LMRCoreAppFrame::layoutChildren() {
  // Children are found by their parent id, not through the view tree.
  for (const auto& child : children(false)) {
    // A group's member is placed by its group's styles, not its own.
    if (child->belongTo() == kBelongToGroup) continue;
    bool error = false;
    vor::Json styles = child->options();
    CGRect r = KXPluginParamHelper::getValueFromJSRect(&styles, bounds().size, &error);
    // Styles that give no rectangle leave the child's frame as it was, and the next child is still
    // placed.
    if (!error) child->setFrame(r);
  }
}

// `rect` serves twice: its size is what the styles are resolved against, and its origin is added
// to the result. With `rect` at (0, 64) and styles that resolve to (10, 20), the frame goes to
// (10, 84).
void LMRCoreAppFrame::NWindowShowSetOptionAnimationDestLayoutRect(CGRect rect) {
  bool error = false;
  vor::Json styles = options();
  CGRect r = KXPluginParamHelper::getValueFromJSRect(&styles, rect.size, &error);
  if (error) return;
  r.origin.x += rect.origin.x;
  r.origin.y += rect.origin.y;
  setFrame(r);
}

void LMRCoreAppFrame::setSoftinputTemporary(const vor::Json& options) {
  vor::MutexLock g(mutex_);
  softinputTemporary_ = options;
}

vor::Json LMRCoreAppFrame::softinputTemporary() const {
  vor::MutexLock g(mutex_);
  return softinputTemporary_;
}

bool LMRCoreAppFrame::setCssText(const std::string& css) {
  // A style text is a style sheet given inline: no larger than one read from a file.
  if (css.size() > LMRWebEngine::kMaxPageAdditionBytes) {
    LMRLOG::NSLog("vorland: web view \"" + frameID_ + "\" does not take a style text of " + std::to_string(css.size()) +
                  " bytes: it is larger than " + std::to_string(LMRWebEngine::kMaxPageAdditionBytes >> 20) +
                  " MiB, the most a style sheet may be; the style text stays as it was");
    return false;
  }
  {
    vor::MutexLock g(mutex_);
    cssText_ = css;
  }
  // Called after the lock is released, since `cssText()` and the other getters take the same
  // mutex.
  engine_->applyPageAdditions();
  return true;
}

// What is stored is the resolved system path, not the one given. A path that `ownPage` refuses
// returns false and leaves the earlier style sheet in place; the file itself is not opened here.
bool LMRCoreAppFrame::setCssFile(const std::string& path) {
  std::optional<std::string> sys = ownPage(path, *this);
  if (!sys) return false;
  {
    vor::MutexLock g(mutex_);
    cssFile_ = *sys;
  }
  engine_->applyPageAdditions();
  return true;
}

bool LMRCoreAppFrame::appendPreloadJsFile(const std::string& path) {
  std::optional<std::string> sys = ownPage(path, *this);
  if (!sys) return false;
  {
    vor::MutexLock g(mutex_);
    // The count is checked under the same lock as the push, so two calls at once cannot both take
    // the last place. The same file given twice is added twice and takes two places.
    if (preloadJsFiles_.size() >= kMaxPreloadJsFiles) {
      LMRLOG::NSLog("vorland: web view \"" + frameID_ + "\" does not add the preload script " + path + ": it has " +
                    std::to_string(kMaxPreloadJsFiles) + ", the most a web view may have");
      return false;
    }
    preloadJsFiles_.push_back(*sys);
  }
  engine_->applyPageAdditions();
  return true;
}

bool LMRCoreAppFrame::setPreloadJsFile(const std::string& path) {
  std::optional<std::string> sys = ownPage(path, *this);
  if (!sys) return false;
  {
    vor::MutexLock g(mutex_);
    // The whole list is replaced, scripts added by `appendPreloadJsFile` included, so no limit
    // needs checking.
    preloadJsFiles_ = {*sys};
  }
  engine_->applyPageAdditions();
  return true;
}

std::string LMRCoreAppFrame::cssText() const {
  vor::MutexLock g(mutex_);
  return cssText_;
}

std::string LMRCoreAppFrame::cssFile() const {
  vor::MutexLock g(mutex_);
  return cssFile_;
}

std::vector<std::string> LMRCoreAppFrame::preloadJsFiles() const {
  vor::MutexLock g(mutex_);
  return preloadJsFiles_;
}

void LMRCoreAppFrame::rebulidWebViewWithOptions(const std::optional<vor::Json>& options) {
  (void)options;
  // No new engine is made: the present one stops its load and reloads, so the frame keeps its
  // subviews, styles and preload scripts.
  ++rebuildCount_;
  engine_->stopLoading();
  engine_->reload();
}

// The style replaces the earlier one whole, and nullopt leaves the frame with none.
void LMRCoreAppFrame::setBounce(const std::optional<vor::Json>& style) {
  vor::MutexLock g(mutex_);
  bounce_ = style;
}

std::optional<vor::Json> LMRCoreAppFrame::bounce() const {
  vor::MutexLock g(mutex_);
  return bounce_;
}

std::optional<vor::Json> LMRCoreAppFrame::mFavoriteOptions() const {
  vor::MutexLock g(mutex_);
  return favoriteOptions_;
}

// Unlike `setOptions`, nothing is merged: the new options replace the old ones, and nullopt clears
// them.
void LMRCoreAppFrame::setMFavoriteOptions(std::optional<vor::Json> options) {
  vor::MutexLock g(mutex_);
  favoriteOptions_ = std::move(options);
}

std::optional<vor::Json> LMRCoreAppFrame::mShareOptions() const {
  vor::MutexLock g(mutex_);
  return shareOptions_;
}

void LMRCoreAppFrame::setMShareOptions(std::optional<vor::Json> options) {
  vor::MutexLock g(mutex_);
  shareOptions_ = std::move(options);
}
