/*
 * Turns the engine's requests into calls on one browser page that is opened lazily. Loads are
 * checked first, then openPage() makes sure the page is there, and only then is the load handed
 * over, so a refused load neither opens a page nor disturbs the one shown. The generation travels
 * with each load, and a refusal is reported under that same number through fail(). Calls that make
 * sense only on a live page, such as a viewport change, do nothing while it is not open.
 */
#include "core/web/LMRBrowserBackend.h"

#include <cctype>

#include "core/engine/LMRAppInfo.h"
#include "core/web/LMRBrowserPage.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRPageSink.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIScreen.h"

// The page object is made here but not opened, so page_ is non-null for the backend's whole life
// and the methods test isOpen() instead of the pointer.
LMRBrowserBackend::LMRBrowserBackend(LMRWebEngine& engine)
    : engine_(engine), page_(std::make_shared<LMRBrowserPage>(&engine)) {}

LMRBrowserBackend::~LMRBrowserBackend() = default;

void LMRBrowserBackend::openPage() {
  if (page_->isOpen()) return;
  LMRCoreAppFrame* frame = engine_.frame();
  LMRBrowserPage::Rules rules;
  // Without a frame or host application the page still opens, but with no pages folder, no hosts
  // and the engine's default user agent.
  rt::Ref<LMRWebHostApp> ctx = frame ? frame->hostApp() : nullptr;
  if (ctx) {
    rules.wwwPath = ctx->appInfo()->wwwPath();
    auto hosts = ctx->manifest().find("hosts");
    if (hosts != ctx->manifest().end() && hosts->is_array()) {
      for (const auto& h : *hosts) {
        if (!h.is_string()) continue;
        std::string host = h.get<std::string>();
        for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        while (!host.empty() && host.back() == '/') host.pop_back();
        rules.hosts.push_back(host);
      }
    }
  }
  // The page opens while the frame goes on; what is given to it meanwhile waits for it.
  page_->open(frame ? frame->frameID() : std::string(), std::move(rules), ctx);
  auto agent = ctx ? ctx->userAgent() : std::nullopt;
  page_->setUserAgent(agent ? *agent : LMRWebEngine::defaultUserAgent());
  // These three come after open() because setViewport and setPageAdditions ignore what they are
  // given while the page is not open.
  engine_.viewSizeChanged();
  engine_.applyRequestRules();
  engine_.applyPageAdditions();
}

void LMRBrowserBackend::fail(uint64_t generation, const std::string& error) {
  // The block captures a reference to the engine and not this backend, so it can run after the
  // backend is gone.
  rt::Ref<LMRWebEngine> engine(&engine_);
  vor::dispatchMain([engine, generation, error] { engine->pageFinishedLoading(generation, false, error, {}); });
}

void LMRBrowserBackend::navigate(const std::string& url, uint64_t generation, const LMRLoadHeaders& headers) {
  bool file = url.starts_with("file:") || (!url.empty() && url[0] == '/');
  if (!isHttp(url) && !file) return fail(generation, {});  // no other address is loaded
  std::string target = url;
  if (file) {
    // Only what the application may read is given to the browser.
    std::optional<std::string> path = filePathOf(url);
    if (!path) return fail(generation, "the file is not one the application may read");
    if (auto why = whyUnreadable(*path, engine_.frame())) return fail(generation, *why);
    if (url[0] == '/') target = "file://" + url;
  }
  openPage();
  // Extra headers are dropped for files, which have no HTTP request to carry them.
  page_->navigate(target, generation, file ? LMRLoadHeaders() : headers);
}

void LMRBrowserBackend::loadHTML(const std::string& html, const std::string& baseURL, const std::string& mimeType,
                                 uint64_t generation) {
  std::string address = baseURL;
  if (std::optional<std::string> path = filePathOf(baseURL)) {
    // The document would be a file of that place: held to what a file page is.
    if (!mayShowAt(*path, engine_.frame())) return fail(generation, "the file is not one the application may read");
    if (baseURL[0] == '/') address = "file://" + baseURL;
  } else if (!isHttp(baseURL) && baseURL != "about:blank") {
    return fail(generation, "a text is shown only at an http(s) or file address, or at about:blank");
  }
  openPage();
  page_->loadHTML(html, address, mimeType, generation);
}

void LMRBrowserBackend::reload(const std::string& url, uint64_t generation) {
  if (!page_->isOpen()) return navigate(url, generation, {});  // a new page, at the same address
  page_->reload(generation);
}

void LMRBrowserBackend::stop() { page_->stop(); }

void LMRBrowserBackend::moveInHistory(int offset, const std::string& url, uint64_t generation) {
  if (page_->isOpen()) return page_->goToOffset(offset, generation);
  // A new page has no history yet: the entry is loaded as a page of its own, and the
  // mirror points at it until the new page reports its history.
  engine_.pageHistoryChanged(engine_.history(), engine_.historyIndex() + offset);
  navigate(url, generation, {});
}

void LMRBrowserBackend::evaluate(uint64_t id, const std::string& script, ScriptCompletion completion) {
  LMRCoreAppFrame* frame = engine_.frame();
  std::string webview = frame ? frame->frameID() : std::string();
  // The script is echoed even when the page is not open and the completion gets an error.
  if (frame) frame->pageReply()->evaluateScript(webview, id, script);
  if (!page_->isOpen()) {
    if (completion) {
      vor::dispatchMain([completion] { completion(vor::Json(), std::string("the page is not open in the browser")); });
    }
    return;
  }
  page_->evaluate(script, std::move(completion));
}

// page_ is const, so its pointer can be read from any thread without a lock.
void LMRBrowserBackend::deliverAnswer(const LMRPageAnswer& answer) { page_->deliverAnswer(answer); }

void LMRBrowserBackend::setViewport(double width, double height) {
  if (!page_->isOpen()) return;
  rt::Ref<UIScreen> screen = UIScreen::mainScreen();
  // One side below 1 replaces both: 0 by 480 becomes the full screen size, not the screen's width
  // by 480.
  if (width < 1 || height < 1) {
    width = screen->bounds().size.width;
    height = screen->bounds().size.height;
  }
  page_->setViewport(width, height, screen->scale());
}

void LMRBrowserBackend::setUserAgent(const std::string& userAgent) { page_->setUserAgent(userAgent); }

void LMRBrowserBackend::setRequestRules(const LMRRequestRules& navigation, const LMRRequestRules& resources) {
  page_->setRequestRules(navigation, resources);
}

void LMRBrowserBackend::setPageAdditions(const LMRPageAdditions& additions) {
  // A page that is not open is given them when it opens.
  if (page_->isOpen()) page_->setPageAdditions(additions);
}

void LMRBrowserBackend::capturePNG(LMRWebEngine::PNGCompletion then) { page_->capturePNG(std::move(then)); }

void LMRBrowserBackend::close() { page_->close(); }
