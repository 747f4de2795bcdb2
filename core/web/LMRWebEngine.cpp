/*
 * Keeps the state of one frame's page and passes the work of showing it to a backend. A load takes
 * a new generation number in beginLoad, goes to the backend with it, and comes back through
 * pageFinishedLoading or pageRead, which drop an end whose number is out of date. Scripts go to a
 * test evaluator if one is set, otherwise to the backend; those held for a later answer are also
 * listed in a process-wide map under a mutex, so an answer can find its engine by id. The rest
 * takes pictures of the shown pages, which their views draw only during a completion.
 */
#include "core/web/LMRWebEngine.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "core/web/LMRBrowserBackend.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRLOG.h"
#include "core/base/LMRPageSink.h"
#include "core/web/LMRRecordingBackend.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"

RT_DEFINE(LMRWebEngine, rt::Object)
RT_DEFINE(LMRWebContentView, UIView)

namespace {

std::atomic<uint64_t> gNextScriptId{1};
std::atomic<LMRWebEngine::Backend> gBackend{LMRWebEngine::Backend::Recording};
std::mutex gScriptsMutex;
// Maps a held script's id to its engine; gScriptsMutex must be held to use it. The references are
// weak, so a script that nobody answers does not keep its engine alive.
std::map<uint64_t, rt::WeakRef<LMRWebEngine>>& scriptOwners() {
  static std::map<uint64_t, rt::WeakRef<LMRWebEngine>> m;
  return m;
}

// Goes through the text once and does not read its own output again: "&amp;lt;" becomes "&lt;",
// not "<". An entity outside the table is copied as it stands.
std::string decodeEntities(const std::string& s) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "}};
  std::string out;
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

namespace {
std::atomic<bool> gPageDiagnostics{true};
}
void LMRWebEngine::setPageDiagnostics(bool on) { gPageDiagnostics = on; }
bool LMRWebEngine::pageDiagnostics() { return gPageDiagnostics; }

std::string LMRWebEngine::defaultUserAgent() {
  return "Mozilla/5.0 (Linux; Vorland) AppleWebKit/537.36 (KHTML, like Gecko) Mobile Vorland/1.0";
}

LMRWebEngine::LMRWebEngine() {
  // The one place the start-up choice is read; before the view, whose size changes
  // reach the backend.
  if (gBackend == Backend::Browser) {
    backend_ = std::make_unique<LMRBrowserBackend>(*this);
  } else {
    backend_ = std::make_unique<LMRRecordingBackend>(*this);
  }
  webview_ = rt::make<LMRWebContentView>(this);
  webview_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
}

// Scripts still pending are dropped without running their completions; their ids leave the shared
// map here.
LMRWebEngine::~LMRWebEngine() {
  backend_->close();
  std::lock_guard<std::mutex> g(gScriptsMutex);
  for (const auto& [id, completion] : pending_) scriptOwners().erase(id);
}

void LMRWebEngine::applyRequestRules() {
  if (!frame_) return;
  rt::Ref<LMRWebHostApp> ctx = frame_->hostApp();
  backend_->setRequestRules(frame_->navigationRules(),
                            ctx ? ctx->overrideResourceRulesFor(frame_->frameID()) : LMRRequestRules());
}

void LMRWebEngine::applyPageAdditions() {
  if (!frame_) return;
  LMRPageAdditions additions;
  auto read = [&](const std::string& path, const char* what) -> std::optional<std::string> {
    auto text = vor::FileManager::defaultManager().contentsAtPath(path, kMaxPageAdditionBytes);
    if (!text) {
      // The shift turns bytes into MiB for the message: 2 << 20 bytes is logged as 2 MiB.
      LMRLOG::NSLog("vorland: web view \"" + frame_->frameID() + "\": the " + what + " " + path +
                    " is left out: " + (text.error().code == 263 ? "it is larger than " + std::to_string(kMaxPageAdditionBytes >> 20) + " MiB"
                                                : text.error().message));
      return std::nullopt;
    }
    return std::move(text.value());
  };
  // The sheet from the file goes in before the frame's own text, so the text comes later in the
  // order handed to the backend.
  if (std::string file = frame_->cssFile(); !file.empty()) {
    if (auto css = read(file, "style sheet")) additions.styleSheets.push_back(std::move(*css));
  }
  if (std::string css = frame_->cssText(); !css.empty()) additions.styleSheets.push_back(std::move(css));
  for (const std::string& path : frame_->preloadJsFiles()) {
    if (auto script = read(path, "preload script")) additions.scripts.emplace_back("file://" + path, std::move(*script));
  }
  // Handed over even when empty, so the backend also hears that the frame no longer adds anything.
  backend_->setPageAdditions(additions);
}

void LMRWebEngine::viewSizeChanged() {
  if (preventLayout_) return;
  CGRect b = webview_->bounds();
  backend_->setViewport(b.size.width, b.size.height);
}

void LMRWebEngine::setUserAgent(const std::string& userAgent) { backend_->setUserAgent(userAgent); }

void LMRWebEngine::capturePNG(PNGCompletion then) { backend_->capturePNG(std::move(then)); }

bool LMRWebEngine::hasPictures() const { return backend_->hasPictures(); }

void LMRWebEngine::deliverAnswer(const LMRPageAnswer& answer) { backend_->deliverAnswer(answer); }

// The state is set before engineWillLoad, so a frame that asks for pageurl() in that call gets the
// new address. If the frame starts another load there, generation_ moves on and the number
// returned here is already out of date, so the end of this load is dropped.
uint64_t LMRWebEngine::beginLoad(const std::string& url) {
  uint64_t gen = ++generation_;
  loading_ = true;
  pageLost_ = false;
  loadingURL_ = url;
  if (frame_) frame_->engineWillLoad(url);
  return gen;
}

void LMRWebEngine::pageStartedLoading(const std::string& url) { beginLoad(url); }

void LMRWebEngine::pageFinishedLoading(uint64_t generation, bool ok, const std::string& error, const std::string& title,
                                       const std::string& url) {
  // With generation_ at 4, an end numbered 3 belongs to an earlier load and is dropped. 0 passes,
  // because a load the page began has no number from the engine.
  if (generation != 0 && generation != generation_) return;  // superseded or stopped
  loading_ = false;
  if (ok) pageURL_ = url.empty() ? loadingURL_ : url;
  // A failure without an address leaves pageURL_ at the page shown before.
  if (!ok && !url.empty()) pageURL_ = url;
  if (!ok) return failLoad(error);
  finishLoad(title);
}

void LMRWebEngine::pageNavigationRefused(const std::string& why) {
  loading_ = false;
  // The page's own rules refused it: what they are for, not a mistake.
  if (frame_) frame_->engineDidFail("the page could not be loaded: " + why);
}

void LMRWebEngine::pageAnsweredHTTPError(int status, const std::string& url) {
  if (!frame_) return;
  frame_->pageReply()->pageError({frame_->frameID(), "the page " + url + " was answered HTTP " + std::to_string(status)});
}

void LMRWebEngine::failLoad(const std::string& error) {
  if (!frame_) return;
  std::string why = error.empty() ? std::string() : ": " + error;
  frame_->pageReply()->pageError({frame_->frameID(), "the page " + loadingURL_ + " could not be loaded" + why});
  frame_->engineDidFail("the page could not be loaded" + why);
}

// Unlike pageFinishedLoading, this gives 0 no special meaning. A failed read leaves content_ and
// the title as they were.
void LMRWebEngine::pageRead(uint64_t generation, bool ok, std::string content) {
  if (generation != generation_) return;  // superseded or stopped
  loading_ = false;
  if (!ok) return failLoad({});
  content_ = std::move(content);
  finishLoad(titleOfHTML(content_));
}

void LMRWebEngine::finishLoad(std::string title) {
  // Compared before the move below replaces title_. The callbacks then run with the new title in
  // place, and did-load comes last.
  bool titleChanged = title != title_;
  title_ = std::move(title);
  if (frame_) {
    frame_->engineProgress(1.0);
    if (titleChanged) frame_->engineTitleChanged();
    frame_->engineDidLoad();
  }
}

void LMRWebEngine::pageHistoryChanged(std::vector<std::string> urls, int64_t index) {
  history_ = std::move(urls);
  // Only the upper end is limited: index 5 in a list of three becomes 2, and an empty list gives
  // -1. The size is cast to signed so that an index of -1 compares as less than it.
  index_ = index < static_cast<int64_t>(history_.size()) ? index : static_cast<int64_t>(history_.size()) - 1;
}

void LMRWebEngine::pageMoved(const std::string& url) { pageURL_ = url; }

void LMRWebEngine::pageProgress(double progress) {
  if (frame_) frame_->engineProgress(progress);
}

void LMRWebEngine::pageEnded(const std::string& why) {
  (void)why;  // the load in progress failed with it; the next load opens a new page
  loading_ = false;
  pageLost_ = true;
}

// When no load has succeeded yet, pageURL_ is empty and the address last tried is used; with
// neither there is nothing to open. The request headers of the earlier load are not sent again.
// beginLoad clears pageLost_.
bool LMRWebEngine::recoverLostPage() {
  VOR_CHECK_MAIN_THREAD("LMRWebEngine::recoverLostPage");
  if (!pageLost_) return false;
  std::string url = pageurl();
  if (url.empty()) url = loadingURL_;
  if (url.empty()) return false;
  loadURL(url);
  return true;
}

void LMRWebContentView::setFrame(CGRect frame) {
  UIView::setFrame(frame);
  // The base class has run by now, so viewSizeChanged reads the new bounds. The view can outlive
  // its engine, hence the lock.
  if (rt::Ref<LMRWebEngine> e = engine_.lock()) e->viewSizeChanged();
}

void LMRWebContentView::setBounds(CGRect bounds) {
  UIView::setBounds(bounds);
  if (rt::Ref<LMRWebEngine> e = engine_.lock()) e->viewSizeChanged();
}

void LMRWebContentView::drawRect(CGRect rect) {
  (void)rect;
  if (picture_) picture_->drawInRect(bounds());
}

rt::Ref<UIImage> lmr_pagePictureAlone(UIView* view) {
  VOR_CHECK_MAIN_THREAD("page pictures");
  auto* page = rt::cast<LMRWebContentView>(view);
  if (!page || !page->picture_ || page->isHidden() || page->alpha() != 1) return nullptr;
  const CALayer& layer = page->layer();
  if (layer.borderWidth() != 0 || layer.cornerRadius() != 0 || layer.shadowOpacity() != 0) return nullptr;
  if (page->bounds().origin.x != 0 || page->bounds().origin.y != 0) return nullptr;
  // Hidden or fully transparent children draw nothing, so they do not count against the page.
  for (const auto& child : page->subviews()) {
    if (!child->isHidden() && child->alpha() > 0) return nullptr;
  }
  return page->picture_;
}

void lmr_withPagePictures(UIView* root, std::function<void(bool everyPage)> then) {
  VOR_CHECK_MAIN_THREAD("page pictures");
  // Shared by the callbacks of one call, which outlive the function. Its fields are changed on the
  // main thread only, so it needs no lock.
  struct Taking {
    std::vector<rt::Ref<LMRWebContentView>> views;
    std::vector<rt::Ref<UIImage>> pictures;
    size_t left = 0;
    std::function<void(bool)> then;
  };
  auto taking = std::make_shared<Taking>();
  std::function<void(UIView*)> walk = [&](UIView* v) {
    if (!v || v->isHidden() || v->alpha() <= 0) return;
    if (auto* page = rt::cast<LMRWebContentView>(v)) {
      // A page of an engine that draws nothing is not asked, and is not missed.
      rt::Ref<LMRWebEngine> engine = page->engine_.lock();
      // A view whose engine is gone is still listed; it is answered with no picture below, which
      // makes everyPage false.
      if (!engine || engine->hasPictures()) taking->views.emplace_back(page);
    }
    for (const auto& child : v->subviews()) walk(child.get());
  };
  walk(root);
  if (taking->views.empty()) return then(true);
  taking->pictures.resize(taking->views.size());
  // Set to the full count before the first page is asked, since a page may answer at once: with
  // two views the first answer takes it from 2 to 1, and `then` waits for the second.
  taking->left = taking->views.size();
  taking->then = std::move(then);
  // The views are held, not their pages: a page closed meanwhile answers nothing.
  for (size_t i = 0; i < taking->views.size(); ++i) {
    auto decoded = [taking, i](rt::Ref<UIImage> image) {
      taking->pictures[i] = std::move(image);
      if (--taking->left > 0) return;
      // Another drawing may be under way around this one: each puts back what it found.
      std::vector<rt::Ref<UIImage>> found;
      bool everyPage = true;
      for (size_t j = 0; j < taking->views.size(); ++j) {
        everyPage = everyPage && taking->pictures[j];
        found.push_back(std::exchange(taking->views[j]->picture_, std::move(taking->pictures[j])));
      }
      // The pictures are in the views only during this call, so `then` has to draw before it
      // returns; the next line takes them out again.
      taking->then(everyPage);
      for (size_t j = taking->views.size(); j-- > 0;) taking->views[j]->picture_ = std::move(found[j]);
    };
    // A page's picture is decoded by a worker: megabytes of PNG.
    auto answered = [decoded, scale = UIScreen::mainScreen()->scale()](std::optional<std::string> png) {
      if (!png) return decoded(nullptr);
      vor::globalQueue(vor::QueuePriority::Background).async([decoded, scale, png = std::move(png)] {
        rt::Ref<UIImage> image = UIImage::imageWithData(*png, scale);
        // Goes back to the main thread, where the count and the views' pictures are changed.
        vor::dispatchMain([decoded, image] { decoded(image); });
      });
    };
    if (rt::Ref<LMRWebEngine> e = taking->views[i]->engine_.lock()) {
      e->capturePNG(std::move(answered));
    } else {
      answered(std::nullopt);
    }
  }
}

std::string LMRWebEngine::pageurl() const {
  if (loading_) return loadingURL_;
  return pageURL_;
}

void LMRWebEngine::loadURL(const std::string& url, const LMRLoadHeaders& headers) {
  uint64_t gen = beginLoad(url);
  backend_->navigate(url, gen, headers);
}

void LMRWebEngine::loadHTMLString(const std::string& html, const std::string& baseURL, const std::string& mimeType) {
  uint64_t gen = beginLoad(baseURL);
  backend_->loadHTML(html, baseURL, mimeType, gen);
}

void LMRWebEngine::reload() {
  // A first load stopped before it ended (a reload asks to stop first) still names the page.
  std::string url = pageurl();
  if (url.empty()) url = loadingURL_;
  if (url.empty()) return;
  uint64_t gen = beginLoad(url);
  backend_->reload(url, gen);
}

void LMRWebEngine::stopLoading() {
  // The new number makes the end of the stopped load out of date, so neither did-load nor
  // load-failed follows from it. pageURL_ is untouched, so pageurl() names the earlier page again.
  ++generation_;
  loading_ = false;
  backend_->stop();
}

void LMRWebEngine::goBack() {
  if (canGoBack()) moveInHistory(-1);
}

void LMRWebEngine::goForward() {
  if (canGoForward()) moveInHistory(1);
}

// Callers check canGoBack or canGoForward first, which keeps the index in range: from index 2, an
// offset of -1 reads entry 1. index_ does not change here but when the backend reports through
// pageHistoryChanged.
void LMRWebEngine::moveInHistory(int offset) {
  std::string url = history_[static_cast<size_t>(index_ + offset)];
  uint64_t gen = beginLoad(url);
  backend_->moveInHistory(offset, url, gen);
}

uint64_t LMRWebEngine::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
  uint64_t id = gNextScriptId.fetch_add(1);
  scripts_.push_back(script);
  if (!evaluator_) {
    backend_->evaluate(id, script, std::move(completion));
    return id;
  }
  if (auto answer = evaluator_(script)) {
    if (completion) {
      // Put off to a later turn, so the caller has the script's id before its completion runs.
      vor::dispatchMain([completion, answer = std::move(*answer)] { completion(answer.first, answer.second); });
    }
    return id;
  }
  holdScript(id, script, std::move(completion));
  return id;
}

// The script is registered in both maps before it is echoed, so an answer that comes during the
// echo finds it. The inner block releases the mutex first, because answering takes the same one.
void LMRWebEngine::holdScript(uint64_t id, const std::string& script, ScriptCompletion completion) {
  pending_[id] = std::move(completion);
  {
    std::lock_guard<std::mutex> g(gScriptsMutex);
    scriptOwners()[id] = rt::WeakRef<LMRWebEngine>(this);
  }
  std::string webview = frame_ ? frame_->frameID() : std::string();
  if (frame_) frame_->pageReply()->evaluateScript(webview, id, script);
}

void LMRWebEngine::answerScript(uint64_t scriptId, vor::Json result, std::optional<std::string> error) {
  // Keeps the engine alive until the answer has run, which from another thread is on a later turn
  // of the main loop.
  rt::Ref<LMRWebEngine> self(this);
  auto run = [self, scriptId, result = std::move(result), error = std::move(error)] {
    auto it = self->pending_.find(scriptId);
    if (it == self->pending_.end()) return;
    ScriptCompletion completion = std::move(it->second);
    // Removed before the completion runs, so a second answer for the same id finds nothing and the
    // completion runs once at most.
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
  // Declared outside the locked block: if this turns out to be the last reference, the destructor
  // takes gScriptsMutex itself. answerScript is called after the block for the same reason.
  rt::Ref<LMRWebEngine> engine;
  {
    std::lock_guard<std::mutex> g(gScriptsMutex);
    auto it = scriptOwners().find(scriptId);
    if (it == scriptOwners().end()) return false;
    engine = it->second.lock();
  }
  if (!engine) return false;
  engine->answerScript(scriptId, std::move(result), std::move(error));
  return true;
}

std::string LMRWebEngine::titleOfHTML(const std::string& html) {
  // Scanned by hand: the standard regex engine recurses per character and a long
  // title from the network would exhaust the stack.
  std::string lower(html);
  // Lowercasing byte by byte keeps the length, so positions found in `lower` also fit `html`, from
  // which the title is cut with its own letter case.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t open = lower.find("<title");
  if (open == std::string::npos) return std::string();
  size_t start = lower.find('>', open);
  if (start == std::string::npos) return std::string();
  ++start;
  size_t end = start;
  // Accepts "</title" only when blanks at most stand before the ">": "</title >" ends the title,
  // while "</titles>" is stepped over. Without a proper end tag the title is empty.
  for (;; ++end) {
    end = lower.find("</title", end);
    if (end == std::string::npos) return std::string();
    size_t k = end + 7;
    while (k < lower.size() && std::isspace(static_cast<unsigned char>(lower[k]))) ++k;
    if (k < lower.size() && lower[k] == '>') break;
  }
  std::string t = decodeEntities(html.substr(start, end - start));
  std::string out;
  bool space = false;
  for (char c : t) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A run of blanks is only remembered here and written as one space before the next letter,
      // so blanks at either end vanish: "  A \n B " gives "A B".
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}
