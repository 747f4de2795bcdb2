/*
 * Loads pages for one frame and runs scripts in them, either by its own file and HTTP reading or
 * by handing the work to `page_`, whose presence decides the route. A load takes a new
 * `generation_`, tells the frame it will load, and later ends in `finishLoad` or
 * `pageFinishedLoading`, which drop the outcome if the number has moved on. Scripts take a
 * separate path: their ids are unique across engines, and `scriptOwners` leads from an id back to
 * the engine whose `pending_` holds the completion. That shared map is guarded by `gScriptsMutex`.
 */
#include "core/LMRWebEngine.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/KWPathUtil.h"
#include "core/LMRAppContext.h"
#include "core/LMRAppInfo.h"
#include "core/LMRAppWindow.h"
#include "core/LMRBrowserPage.h"
#include "core/LMRCoreAppFrame.h"
#include "core/LMRPageSink.h"
#include "core/LMRURLCache.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"

RT_DEFINE(LMRWebEngine, rt::Object)
RT_DEFINE(LMRWebContentView, UIView)

namespace {

std::atomic<uint64_t> gNextScriptId{1};
std::atomic<LMRWebEngine::Backend> gBackend{LMRWebEngine::Backend::Recording};
std::mutex gScriptsMutex;
// The references are weak, so a script that is never answered does not keep its engine alive.
std::map<uint64_t, rt::WeakRef<LMRWebEngine>>& scriptOwners() {
  static std::map<uint64_t, rt::WeakRef<LMRWebEngine>> m;
  return m;
}

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

bool isHttp(const std::string& url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return startsWith(lower, "http://") || startsWith(lower, "https://");
}

size_t collect(char* data, size_t size, size_t n, void* out) {
  auto* s = static_cast<std::string*>(out);
  // Returning less than was offered makes curl abort the transfer. The test looks at what is
  // already stored, so the last chunk taken may carry the body past the limit.
  if (s->size() > (64u << 20)) return 0;  // a page larger than 64 MiB is refused
  s->append(data, size * n);
  return size * n;
}

// GET over http(s) with certificate verification; redirects stay on http(s).
bool httpGet(const std::string& url, std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // This runs on a worker thread, and curl's timeouts must not use signals in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Curl reports a 404 as a successful transfer, so the status is checked as well. After redirects
  // it is the status of the last response.
  return rc == CURLE_OK && status >= 200 && status < 400;
}

std::string decodeEntities(const std::string& s) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "}};
  std::string out;
  // One pass, and replaced text is not looked at again: "&amp;lt;" becomes "&lt;", not "<". An
  // entity outside the table is copied character by character.
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == '&') {
      for (const auto& [from, to] : kEntities) {
        if (s.compare(i, std::strlen(from), from) == 0) {
          out += to;
          i += std::strlen(from);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

}  // namespace

void LMRWebEngine::setBackend(Backend backend) { gBackend = backend; }
LMRWebEngine::Backend LMRWebEngine::backend() { return gBackend; }

std::string LMRWebEngine::defaultUserAgent() {
  return "Mozilla/5.0 (Linux; Vorland) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Vorland/1.0";
}

LMRWebEngine::LMRWebEngine() {
  webview_ = rt::make<LMRWebContentView>(this);
  webview_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  // The backend is read here once. A later `setBackend` does not change this engine, since the
  // other methods mostly go by whether `page_` is set.
  if (gBackend == Backend::Browser) page_ = std::make_shared<LMRBrowserPage>(this);
}

// Completions still pending are dropped without being called. Their ids leave the shared map so
// that it does not collect entries for dead engines.
LMRWebEngine::~LMRWebEngine() {
  if (page_) page_->close();
  std::lock_guard<std::mutex> g(gScriptsMutex);
  for (const auto& [id, completion] : pending_) scriptOwners().erase(id);
}

// Needs a non-null `page_`. A page that is already open is left as it is, so the hosts and the
// readable folder are taken from the application only when the page opens.
bool LMRWebEngine::openPage(std::string& error) {
  if (page_->isOpen()) return true;
  LMRBrowserPage::Rules rules;
  rt::Ref<LMRAppContext> ctx = frame_ ? frame_->appContext() : nullptr;
  if (ctx) {
    rules.wwwPath = ctx->appInfo()->wwwPath();
    auto hosts = ctx->manifest().find("hosts");
    if (hosts != ctx->manifest().end() && hosts->is_array()) {
      for (const auto& h : *hosts) {
        if (!h.is_string()) continue;
        std::string host = h.get<std::string>();
        for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rules.hosts.push_back(host);
      }
    }
  }
  if (!page_->open(frame_ ? frame_->frameID() : std::string(), std::move(rules), error)) return false;
  auto agent = ctx ? ctx->userAgent() : std::nullopt;
  page_->setUserAgent(agent ? *agent : defaultUserAgent());
  // Has to follow `open`, because `viewSizeChanged` does nothing while the page is closed.
  viewSizeChanged();
  applyRequestRules();
  return true;
}

void LMRWebEngine::applyRequestRules() {
  if (!page_ || !frame_) return;
  rt::Ref<LMRAppContext> ctx = frame_->appContext();
  page_->setRequestRules(frame_->navigationRules(),
                         ctx ? ctx->overrideResourceRulesFor(frame_->frameID()) : LMRRequestRules());
}

void LMRWebEngine::viewSizeChanged() {
  if (preventLayout_ || !page_ || !page_->isOpen()) return;
  CGRect b = webview_->bounds();
  rt::Ref<UIScreen> screen = UIScreen::mainScreen();
  // A view that has not been laid out yet has no usable size, so the page gets the screen's size
  // until a real one arrives.
  if (b.size.width < 1 || b.size.height < 1) b = screen->bounds();
  page_->setViewport(b.size.width, b.size.height, screen->scale());
}

// Goes from the active application to the frame with the answer's web view id, then to its page.
// If a link in that chain is missing, the answer is dropped silently.
void LMRWebEngine::deliverAnswerToPage(const LMRPageAnswer& answer) {
  if (gBackend != Backend::Browser) return;
  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  if (!app) return;
  rt::Ref<LMRCoreAppFrame> frame = app->appWindow()->getFrameByID(answer.webview);
  if (!frame) return;
  if (LMRBrowserPage* page = frame->webEngine()->browserPage()) page->deliverAnswer(answer);
}

void LMRWebEngine::pageStartedLoading(const std::string& url) {
  // A load begun by the page supersedes one the core started, so a late outcome of the older load
  // is ignored.
  ++generation_;
  loading_ = true;
  loadingURL_ = url;
  if (frame_) frame_->engineWillLoad(url);
}

void LMRWebEngine::pageFinishedLoading(uint64_t generation, bool ok, const std::string& error, const std::string& title,
                                       const std::string& url) {
  // With `generation_` at 4, `stopLoading` makes it 5 and an outcome numbered 4 is dropped. Number
  // 0 passes, as loads begun by the page carry no number of ours.
  if (generation != 0 && generation != generation_) return;  // superseded or stopped
  loading_ = false;
  if (ok) pageURL_ = url.empty() ? loadingURL_ : url;
  if (!ok) {
    if (frame_) frame_->engineDidFail(error.empty() ? "the page could not be loaded" : "the page could not be loaded: " + error);
    return;
  }
  // Compared before `title_` is overwritten, so the frame hears of a title only when it differs
  // from the previous page's.
  bool titleChanged = title != title_;
  title_ = title;
  if (frame_) {
    frame_->engineProgress(1.0);
    if (titleChanged) frame_->engineTitleChanged();
    frame_->engineDidLoad();
  }
}

void LMRWebEngine::pageHistoryChanged(std::vector<std::string> urls, int64_t index) {
  history_ = std::move(urls);
  // An index past the end is pulled back to the last entry: 7 with three addresses becomes 2. An
  // empty list gives -1, the value for no page.
  index_ = index < static_cast<int64_t>(history_.size()) ? index : static_cast<int64_t>(history_.size()) - 1;
}

void LMRWebEngine::pageProgress(double progress) {
  if (frame_) frame_->engineProgress(progress);
}

void LMRWebEngine::pageEnded(const std::string& why) {
  (void)why;  // the load in progress failed with it; the next load opens a new page
  loading_ = false;
}

void LMRWebContentView::setFrame(CGRect frame) {
  // The base class goes first, because `viewSizeChanged` reads the view's bounds and would
  // otherwise send the old size.
  UIView::setFrame(frame);
  if (rt::Ref<LMRWebEngine> e = engine_.lock()) e->viewSizeChanged();
}

void LMRWebContentView::setBounds(CGRect bounds) {
  UIView::setBounds(bounds);
  if (rt::Ref<LMRWebEngine> e = engine_.lock()) e->viewSizeChanged();
}

void LMRWebContentView::drawRect(CGRect rect) {
  (void)rect;
  rt::Ref<LMRWebEngine> e = engine_.lock();
  LMRBrowserPage* page = e ? e->browserPage() : nullptr;
  if (!page) return;
  auto png = page->capturePNG();
  if (!png) return;
  if (rt::Ref<UIImage> image = UIImage::imageWithData(*png, UIScreen::mainScreen()->scale())) {
    image->drawInRect(bounds());
  }
}

// During a load this is the address being loaded. Afterwards the browser's page gives its own last
// address, while the recording backend reads the current history entry.
std::string LMRWebEngine::pageurl() const {
  if (loading_) return loadingURL_;
  if (page_) return pageURL_;
  if (index_ < 0) return std::string();
  return history_[static_cast<size_t>(index_)];
}

void LMRWebEngine::loadURL(const std::string& url) { navigate(url, true); }

void LMRWebEngine::loadHTMLString(const std::string& html, const std::string& baseURL) {
  uint64_t gen = ++generation_;
  loading_ = true;
  loadingURL_ = baseURL;
  if (frame_) frame_->engineWillLoad(baseURL);
  // The captured reference keeps the engine alive until the posted block has run.
  rt::Ref<LMRWebEngine> self(this);
  if (page_) {
    std::string error;
    if (!openPage(error)) {
      // Posted rather than called, so the failure reaches the frame on a later turn than the
      // will-load above.
      vor::dispatchMain([self, gen, error] { self->pageFinishedLoading(gen, false, error, {}); });
      return;
    }
    page_->loadHTML(html, baseURL, gen);
    return;
  }
  vor::dispatchMain([self, gen, baseURL, html] { self->finishLoad(gen, baseURL, true, html); });
}

// An open browser page reloads in place. Otherwise the current address is loaded again without
// adding a history entry.
void LMRWebEngine::reload() {
  std::string url = pageurl();
  if (url.empty()) return;
  if (page_ && page_->isOpen()) {
    uint64_t gen = ++generation_;
    loading_ = true;
    loadingURL_ = url;
    if (frame_) frame_->engineWillLoad(url);
    page_->reload(gen);
    return;
  }
  navigate(url, false);
}

void LMRWebEngine::stopLoading() {
  // The new number makes the outstanding load's outcome stale, so the frame gets neither did-load
  // nor a failure for it.
  ++generation_;
  loading_ = false;
  if (page_) page_->stop();
}

void LMRWebEngine::goBack() {
  if (!canGoBack()) return;
  // An open browser page moves through its own history, and `index_` follows when
  // `pageHistoryChanged` reports. Without one, the index moves here and the address is loaded
  // afresh.
  if (page_ && page_->isOpen()) return moveInHistory(-1);
  --index_;
  navigate(history_[static_cast<size_t>(index_)], false);
}

void LMRWebEngine::goForward() {
  if (!canGoForward()) return;
  if (page_ && page_->isOpen()) return moveInHistory(1);
  ++index_;
  navigate(history_[static_cast<size_t>(index_)], false);
}

// `index_ + offset` must be a valid entry, which the callers ensure with `canGoBack` and
// `canGoForward`. `index_` stays unchanged: at 2 with offset -1, entry 1 is announced and the
// browser makes the move.
void LMRWebEngine::moveInHistory(int offset) {
  uint64_t gen = ++generation_;
  loading_ = true;
  loadingURL_ = history_[static_cast<size_t>(index_ + offset)];
  if (frame_) frame_->engineWillLoad(loadingURL_);
  page_->goToOffset(offset, gen);
}

void LMRWebEngine::navigate(const std::string& url, bool record) {
  uint64_t gen = ++generation_;
  // The browser keeps the history; the engine mirrors it.
  if (record && !page_) {
    // A new load after going back discards the forward entries: a, b, c at index 0, then loading
    // d, leaves a, d with index 1.
    if (index_ + 1 < static_cast<int64_t>(history_.size())) history_.resize(static_cast<size_t>(index_ + 1));
    history_.push_back(url);
    index_ = static_cast<int64_t>(history_.size()) - 1;
  }
  loading_ = true;
  loadingURL_ = url;
  if (frame_) frame_->engineWillLoad(url);
  rt::Ref<LMRWebEngine> self(this);

  // Other kinds of address fall through to the file code at the end, where no path is found and
  // the load fails.
  if (page_ && (isHttp(url) || startsWith(url, "file:") || (!url.empty() && url[0] == '/'))) {
    std::string error;
    std::string target = url;
    bool ok = true;
    if (!isHttp(url)) {
      // Files are confined here as in the recording backend; the browser is given only
      // what the application may read.
      std::optional<std::string> path;
      if (startsWith(url, "file:")) {
        if (auto u = vor::URL::parse(url)) path = u->filePath();
      } else {
        path = url;
      }
      rt::Ref<LMRAppContext> ctx = frame_ ? frame_->appContext() : nullptr;
      ok = path && KWPathUtil::allowsReadPath(*path, ctx.get()) && KWPathUtil::isFile(*path);
      if (ok && url[0] == '/') target = "file://" + url;
      if (!ok) error = "the file is not one the application may read";
    }
    // Comes after the file check, so a refused path does not start the browser.
    if (ok && !openPage(error)) ok = false;
    if (!ok) {
      vor::dispatchMain([self, gen, error] { self->pageFinishedLoading(gen, false, error, {}); });
      return;
    }
    page_->navigate(target, gen);
    return;
  }

  if (isHttp(url)) {
    vor::globalQueue().async([self, gen, url] {
      std::string body;
      bool ok = httpGet(url, body);
      // The response is cached even when the load has been superseded meanwhile, since the
      // generation is compared only later, in `finishLoad`.
      if (ok) LMRURLCache::sharedURLCache().storeCachedResponse(url, body);
      vor::dispatchMain([self, gen, url, ok, body = std::move(body)]() mutable {
        self->finishLoad(gen, url, ok, std::move(body));
      });
    });
    return;
  }

  // A file: by file URL or absolute path, and only inside the application's readable
  // places.
  std::optional<std::string> path;
  if (startsWith(url, "file:")) {
    if (auto u = vor::URL::parse(url)) path = u->filePath();
  } else if (!url.empty() && url[0] == '/') {
    path = url;
  }
  rt::Ref<LMRAppContext> ctx = frame_ ? frame_->appContext() : nullptr;
  std::string content;
  // The path is tested first because the two calls after it dereference the optional.
  bool ok = path && KWPathUtil::allowsReadPath(*path, ctx.get()) && KWPathUtil::isFile(*path);
  if (ok) {
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    content = ss.str();
    // A file that cannot be opened leaves `in` failed, so the load fails. An empty file sets the
    // fail bit on `ss` alone and loads as empty content.
    ok = static_cast<bool>(in) || in.eof();
  }
  vor::dispatchMain([self, gen, url, ok, content = std::move(content)]() mutable {
    self->finishLoad(gen, url, ok, std::move(content));
  });
}

void LMRWebEngine::finishLoad(uint64_t generation, const std::string& url, bool ok, std::string content) {
  // Checked on the main loop, where `generation_` changes, so the worker needs no lock for it.
  if (generation != generation_) return;  // superseded or stopped
  loading_ = false;
  (void)url;
  // A failed load leaves the previous `content_` and `title_` in place.
  if (!ok) {
    if (frame_) frame_->engineDidFail("the page could not be loaded");
    return;
  }
  content_ = std::move(content);
  std::string title = titleOfHTML(content_);
  bool titleChanged = title != title_;
  title_ = std::move(title);
  if (frame_) {
    frame_->engineProgress(1.0);
    if (titleChanged) frame_->engineTitleChanged();
    frame_->engineDidLoad();
  }
}

// The script is recorded first and then takes one of three routes: to the open browser page, to
// the test evaluator, or into `pending_` until an answer comes. With an evaluator set, the browser
// is not asked even if there is a page.
uint64_t LMRWebEngine::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
  uint64_t id = gNextScriptId.fetch_add(1);
  scripts_.push_back(script);
  if (page_ && !evaluator_) {
    std::string webview = frame_ ? frame_->frameID() : std::string();
    LMRPageSink::current()->evaluateScript(webview, id, script);
    if (!page_->isOpen()) {
      if (completion) {
        vor::dispatchMain([completion] { completion(vor::Json(), std::string("the page is not open in the browser")); });
      }
      return id;
    }
    page_->evaluate(script, std::move(completion));
    return id;
  }
  if (evaluator_) {
    // An evaluator that returns nothing leaves `completion` untouched, so the script can still be
    // stored as pending below. An answer is posted, so the completion does not run inside this
    // call.
    if (auto answer = evaluator_(script)) {
      if (completion) {
        vor::dispatchMain([completion, answer = std::move(*answer)] { completion(answer.first, answer.second); });
      }
      return id;
    }
  }
  // Both maps are filled before the script reaches the sink, so an answer that comes back at once
  // finds its id. A null completion is stored too, which lets `answerScriptWithId` still recognise
  // the script.
  pending_[id] = std::move(completion);
  {
    std::lock_guard<std::mutex> g(gScriptsMutex);
    scriptOwners()[id] = rt::WeakRef<LMRWebEngine>(this);
  }
  std::string webview = frame_ ? frame_->frameID() : std::string();
  LMRPageSink::current()->evaluateScript(webview, id, script);
  return id;
}

// `pending_` is touched only inside `run`, on the main thread. An unknown id or a second answer to
// the same script does nothing.
void LMRWebEngine::answerScript(uint64_t scriptId, vor::Json result, std::optional<std::string> error) {
  rt::Ref<LMRWebEngine> self(this);
  auto run = [self, scriptId, result = std::move(result), error = std::move(error)] {
    auto it = self->pending_.find(scriptId);
    if (it == self->pending_.end()) return;
    // Taken out and erased before it is called, so the completion may itself evaluate or answer
    // scripts without disturbing this entry.
    ScriptCompletion completion = std::move(it->second);
    self->pending_.erase(it);
    {
      std::lock_guard<std::mutex> g(gScriptsMutex);
      scriptOwners().erase(scriptId);
    }
    if (completion) completion(result, error);
  };
  if (vor::isMainThread()) {
    run();
  } else {
    vor::dispatchMain(std::move(run));
  }
}

bool LMRWebEngine::answerScriptWithId(uint64_t scriptId, vor::Json result, std::optional<std::string> error) {
  // Declared outside the locked block on purpose: if this turns out to be the last reference, the
  // engine's destructor runs after the mutex is released, and it takes the same mutex.
  rt::Ref<LMRWebEngine> engine;
  {
    std::lock_guard<std::mutex> g(gScriptsMutex);
    auto it = scriptOwners().find(scriptId);
    if (it == scriptOwners().end()) return false;
    engine = it->second.lock();
  }
  if (!engine) return false;
  // Called without the lock, because on the main thread `answerScript` takes `gScriptsMutex` at
  // once and the mutex is not recursive. True means the answer was handed on; from another thread
  // the completion runs later.
  engine->answerScript(scriptId, std::move(result), std::move(error));
  return true;
}

std::string LMRWebEngine::titleOfHTML(const std::string& html) {
  // Scanned by hand: the standard regex engine recurses per character and a long
  // title from the network would exhaust the stack.
  std::string lower(html);
  // Lowering byte by byte keeps the length, so offsets found in `lower` also fit `html`, from
  // which the title is cut with its case intact.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t open = lower.find("<title");
  if (open == std::string::npos) return std::string();
  size_t start = lower.find('>', open);
  if (start == std::string::npos) return std::string();
  ++start;
  size_t end = start;
  // Looks for a real closing tag: 7 is the length of "</title", and only blanks may stand before
  // the '>'. "</title >" ends the title, while "</titles>" is passed over and the search goes on
  // one character later.
  for (;; ++end) {
    end = lower.find("</title", end);
    if (end == std::string::npos) return std::string();
    size_t k = end + 7;
    while (k < lower.size() && std::isspace(static_cast<unsigned char>(lower[k]))) ++k;
    if (k < lower.size() && lower[k] == '>') break;
  }
  std::string t = decodeEntities(html.substr(start, end - start));
  std::string out;
  // A blank is only remembered here and written before the next visible character, so runs shrink
  // to one space and the ends are trimmed: "  A \n B " gives "A B". Entities are decoded earlier,
  // so "&nbsp;" collapses as well.
  bool space = false;
  for (char c : t) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}
