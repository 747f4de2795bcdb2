#include "core/web/LMRCoreAppFrame.h"

#include <atomic>

#include "core/engine/KWPathUtil.h"
#include "core/base/KXObject.h"
#include "core/base/LMRKeys.h"
#include "platform/foundation/NotificationCenter.h"
#include "runtime/NSArray.h"
#include "runtime/NSNumber.h"
#include "runtime/Send.h"

RT_DEFINE(LMRCoreAppFrame, UIView)

namespace {

// A frame's way back to its page: the application's sink, and the page itself when it
// runs in the browser. Holds both weakly: it may outlive them.
class FrameReply : public LMRPageSink {
 public:
  FrameReply(LMRHostApp* app, LMRWebEngine* engine) : app_(app), engine_(engine) {}

  void deliverAnswer(const LMRPageAnswer& answer) override {
    if (rt::Ref<LMRHostApp> app = app_.lock()) app->pageSink()->deliverAnswer(answer);
    if (rt::Ref<LMRWebEngine> engine = engine_.lock()) engine->deliverAnswer(answer);
  }
  void evaluateScript(const std::string& webview, uint64_t scriptId, const std::string& script) override {
    if (rt::Ref<LMRHostApp> app = app_.lock()) app->pageSink()->evaluateScript(webview, scriptId, script);
  }
  void notice(const vor::Json& line) override {
    if (rt::Ref<LMRHostApp> app = app_.lock()) app->pageSink()->notice(line);
  }
  void pageError(const LMRPageError& error) override {
    rt::Ref<LMRHostApp> app = app_.lock();
    if (!app) return;
    LMRPageError e = error;
    e.ownPage = e.ownPage && !foreign_;
    app->pageSink()->pageError(e);
  }
  void setForeign(bool foreign) { foreign_ = foreign; }

 private:
  std::atomic<bool> foreign_{false};
  rt::WeakRef<LMRHostApp> app_;
  rt::WeakRef<LMRWebEngine> engine_;
};

}  // namespace

LMRCoreAppFrame::LMRCoreAppFrame() : LMRCoreAppFrame(KXObject::genUUID(), std::string(), nullptr) {}

LMRCoreAppFrame::LMRCoreAppFrame(std::string frameID, std::string viewName, LMRWebHostApp* context,
                                 std::optional<std::string> viewUUID)
    : frameID_(std::move(frameID)),
      viewName_(std::move(viewName)),
      // A web view is known to pages by the id it was created under: the view UUID
      // that queries and animations report is that id unless the core gave another.
      viewUUID_(viewUUID ? std::move(*viewUUID) : frameID_),
      context_(context),
      engine_(rt::make<LMRWebEngine>()),
      reply_(std::make_shared<FrameReply>(context, engine_.get())) {
  engine_->setFrame(this);
  addSubview(engine_->webview());
}

LMRCoreAppFrame::~LMRCoreAppFrame() { engine_->setFrame(nullptr); }

void LMRCoreAppFrame::setForeignPage(bool foreign) { static_cast<FrameReply*>(reply_.get())->setForeign(foreign); }

rt::Ref<LMRWebHostApp> LMRCoreAppFrame::hostApp() const { return context_.lock(); }

std::string LMRCoreAppFrame::baseURL() const {
  vor::MutexLock g(mutex_);
  return baseURL_;
}

void LMRCoreAppFrame::setBaseURL(std::string url) {
  vor::MutexLock g(mutex_);
  baseURL_ = std::move(url);
}

std::optional<std::string> LMRCoreAppFrame::callBackFor(const std::string& webviewId) const {
  vor::MutexLock g(mutex_);
  auto it = callBackHash_.find(webviewId);
  if (it == callBackHash_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void LMRCoreAppFrame::setCallBack(const std::string& webviewId, std::optional<std::string> callbackId) {
  vor::MutexLock g(mutex_);
  if (callbackId) {
    callBackHash_[webviewId] = *callbackId;
  } else {
    callBackHash_.erase(webviewId);
  }
}

vor::Json LMRCoreAppFrame::callBackHash() const {
  vor::MutexLock g(mutex_);
  return callBackHash_;
}

void LMRCoreAppFrame::loadPage(const std::string& url) { startLoad(url, {}); }

void LMRCoreAppFrame::startLoad(const std::string& url, const LMRLoadHeaders& headers) {
  std::string target = url;
  bool absoluteURL = url.find("://") != std::string::npos;
  if (!absoluteURL) {
    rt::Ref<LMRWebHostApp> ctx = hostApp();
    auto sys = KWPathUtil::h5Path2SysPath(url, baseURL(), ctx.get());
    if (!sys) {
      engine_->loadURL(url);  // fails on the next turn like any unloadable address
      return;
    }
    target = "file://" + *sys;
  }
  setBaseURL(KWPathUtil::getUpOneLevelUrl(target));
  engine_->loadURL(target, headers);
}

void LMRCoreAppFrame::engineWillLoad(const std::string& url) {
  {
    vor::MutexLock g(mutex_);
    hrefSnapshot_ = engine_->pageurl().empty() ? url : engine_->pageurl();
  }
  loaded_ = false;
  vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameWillLoadNotificationKey, this);
}

void LMRCoreAppFrame::engineDidLoad() {
  {
    vor::MutexLock g(mutex_);
    hrefSnapshot_ = engine_->pageurl();
    titleSnapshot_ = engine_->title();
  }
  loaded_ = true;
  // Key-event delegates learn first, so a listener registered before the load counts
  // when the page hears "loaded".
  static const rt::SEL kLoaded = rt::sel("handleWebviewLoaded");
  keyEventDelegate_->enumerateDelegateUsingBlock([&](rt::Object* d, bool*) {
    if (rt::respondsTo(d, kLoaded)) rt::send<void>(d, kLoaded);
  });
  vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameDidLoadNotificationKey, this);
}

void LMRCoreAppFrame::engineDidFail(const std::string& error) {
  // The load brought no page (an answer the browser would not show, a download): the
  // one before stays, and so does its address. A first load keeps the one it asked.
  if (std::string current = engine_->pageurl(); !current.empty()) {
    vor::MutexLock g(mutex_);
    hrefSnapshot_ = std::move(current);
  }
  vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameLoadFailedNotificationKey, this,
                                                vor::Json{{"error", error}});
}

void LMRCoreAppFrame::engineTitleChanged() {
  {
    vor::MutexLock g(mutex_);
    titleSnapshot_ = engine_->title();
  }
  vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameTitleUpdaedNotificationKey, this);
}

void LMRCoreAppFrame::engineProgress(double progress) {
  // The object is [frame, progress] (progress from 0 to 1).
  auto object = rt::make<NSArray>(std::vector<rt::Ref<rt::Object>>{rt::Ref<rt::Object>(this), rt::make<NSNumber>(progress)});
  vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameProgressChangeNotificationKey, object.get());
}
