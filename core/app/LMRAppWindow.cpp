/*
 * Keeps one ordered list of frames, guarded by `mutex_`, and the view they are placed in.
 * `createFrame` appends to the list, the look-ups walk it and hand out references, and
 * `closeFrame` runs a fixed teardown that ends with the frame leaving it. Changes to the list are
 * made on the main thread, while the lock lets other threads read it. The lock is not recursive,
 * so plugin hooks and notifications run without it and may call the look-ups themselves.
 */
#include "core/app/LMRAppWindow.h"

#include "core/app/LMRAppContext.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/base/LMRKeys.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ThreadCheck.h"

RT_DEFINE(LMRAppWindow, rt::Object)

LMRAppWindow::LMRAppWindow() : contentView_(rt::make<UIView>()) {}
LMRAppWindow::LMRAppWindow(LMRAppContext* context) : context_(context), contentView_(rt::make<UIView>()) {}
LMRAppWindow::~LMRAppWindow() = default;

// The search and the later append take the lock separately; that frames are added on the main
// thread alone keeps two frames from getting one id. A closing frame still holds its id, so it is
// returned as well.
rt::Ref<LMRCoreAppFrame> LMRAppWindow::createFrame(const std::string& frameID, const std::string& viewName,
                                                  const std::optional<std::string>& viewUUID) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (const auto& f : frames_) {
      if (f->frameID() == frameID) return f;
    }
  }
  rt::Ref<LMRAppContext> ctx = context_.lock();
  auto frame = rt::make<LMRCoreAppFrame>(frameID, viewName, ctx.get(), viewUUID);
  if (contentView_) {
    frame->setFrame(contentView_->bounds());
    contentView_->addSubview(frame.get());
    frame->setBelongTo(LMRCoreAppFrame::kBelongToWindow);
  }
  std::lock_guard<std::mutex> g(mutex_);
  frames_.push_back(frame);
  return frame;
}

rt::Ref<LMRCoreAppFrame> LMRAppWindow::getFrameByIDWithOutClosing(const std::string& frameID) const {
  std::lock_guard<std::mutex> g(mutex_);
  for (const auto& f : frames_) {
    if (f->frameID() == frameID && !f->isClosing()) return f;
  }
  return nullptr;
}

rt::Ref<LMRCoreAppFrame> LMRAppWindow::getFrameByID(const std::string& frameID) const {
  std::lock_guard<std::mutex> g(mutex_);
  for (const auto& f : frames_) {
    if (f->frameID() == frameID) return f;
  }
  return nullptr;
}

rt::Ref<LMRCoreAppFrame> LMRAppWindow::getFrameByName(const std::string& viewName) const {
  std::lock_guard<std::mutex> g(mutex_);
  for (const auto& f : frames_) {
    if (f->viewName() == viewName) return f;
  }
  return nullptr;
}

std::vector<rt::Ref<LMRCoreAppFrame>> LMRAppWindow::allFrames() const {
  std::lock_guard<std::mutex> g(mutex_);
  return frames_;
}

size_t LMRAppWindow::recoveryCrashWebview() {
  VOR_CHECK_MAIN_THREAD("LMRAppWindow::recoveryCrashWebview");
  size_t recovered = 0;
  // `allFrames` gives a copy, so the lock is not held while a page is recovered.
  for (const auto& f : allFrames()) {
    if (f->isClosing()) continue;
    if (LMRWebEngine* e = f->webEngine(); e && e->recoverLostPage()) ++recovered;
  }
  return recovered;
}

namespace {
bool onScreen(const LMRCoreAppFrame& f) { return f.isInViewTree() && !f.isHiddenState() && !f.isClosing(); }
}  // namespace

std::vector<rt::Ref<LMRCoreAppFrame>> LMRAppWindow::getDisplayFrames() const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<rt::Ref<LMRCoreAppFrame>> out;
  for (const auto& f : frames_) {
    if (onScreen(*f)) out.push_back(f);
  }
  return out;
}

rt::Ref<LMRCoreAppFrame> LMRAppWindow::getTopWebview() const {
  std::lock_guard<std::mutex> g(mutex_);
  // Walks backwards: with a, b and c added in that order and c hidden, b is the answer.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (onScreen(**it)) return *it;
  }
  return nullptr;
}

bool LMRAppWindow::closeFrame(const std::string& frameID) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  rt::Ref<LMRCoreAppFrame> frame = getFrameByID(frameID);
  if (!frame || frame->isClosing()) return false;
  // Marked before the hooks run: a hook that closes the same id again gets false instead of
  // starting a second teardown.
  frame->setClosing(true);
  closeNow(frame);
  return true;
}

void LMRAppWindow::closeNow(const rt::Ref<LMRCoreAppFrame>& frame) {
  VOR_CHECK_MAIN_THREAD("plugin life cycle");
  const std::string frameID = frame->frameID();
  // When the context is already gone the plugin steps are skipped and the frame is still taken
  // down.
  rt::Ref<LMRAppContext> ctx = context_.lock();
  // Every plugin hears it, not only the frame's own: a plugin's work may hang on another
  // web view (a player placed there, a watch any close ends). Each hook tells its own
  // frame from the others.
  if (ctx) {
    for (const auto& plugin : ctx->feature()->allPlugins()) plugin->onAppFrameWillClose(frame.get());
  }
  vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameDidCloseNotificationKey, frame.get());
  if (ctx) {
    // After the hooks and the notification, so that their receivers still find the frame's plugins
    // alive.
    ctx->feature()->destroyPluginsOfFrame(frameID);
    ctx->dropOverrideResourceRules(frameID);
  }
  frame->webEngine()->stopLoading();
  frame->removeFromSuperview();
  dropNativeViewsOfFrame(frameID);
  // The frame leaves the list last: during the steps above `getFrameByID` still finds it.
  std::lock_guard<std::mutex> g(mutex_);
  std::erase(frames_, frame);
}

rt::Ref<UIColor> LMRAppWindow::statusbarColor() const {
  std::lock_guard<std::mutex> g(mutex_);
  return statusbarColor_;
}

void LMRAppWindow::setStatusbarColor(UIColor* color) {
  std::lock_guard<std::mutex> g(mutex_);
  statusbarColor_ = color;
}
