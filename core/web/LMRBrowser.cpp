#include "core/web/LMRBrowser.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/web/LMRBrowserPage.h"
#include "core/web/LMRBrowserProfile.h"
#include "core/base/LMRLOG.h"
#include "core/net/QXYonCookieManager.h"

namespace {

std::string tempRoot() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

vor::Json cookieParam(const QXYonCookie& c) {
  vor::Json p = {{"name", c.name},     {"value", c.value},       {"path", c.path.empty() ? "/" : c.path},
                 {"secure", c.secure}, {"httpOnly", c.httpOnly}};
  if (!c.sessionOnly) p["expires"] = c.expiresDate;
  if (!c.domain.empty() && c.domain[0] == '.') {
    p["domain"] = c.domain;
  } else {
    // A host-only cookie is named by an address, not a domain.
    p["url"] = std::string(c.secure ? "https://" : "http://") + c.domain + p["path"].get<std::string>();
  }
  return p;
}

// The browser's cookie jar as the core's store. Commands are browser-wide (no page
// needed), and each waits a bounded time.
class BrowserCookieStore : public QXYonCookieStore {
 public:
  explicit BrowserCookieStore(std::weak_ptr<LMRDevTools> connection) : connection_(std::move(connection)) {}

  std::optional<std::vector<QXYonCookie>> all() override {
    auto c = live();
    if (!c) return std::nullopt;
    auto [result, error] = c->call("Storage.getCookies", vor::Json::object());
    if (!error.empty() || !result.contains("cookies") || !result["cookies"].is_array()) return std::nullopt;
    std::vector<QXYonCookie> out;
    for (const auto& k : result["cookies"]) {
      QXYonCookie q;
      q.name = k.value("name", "");
      q.value = k.value("value", "");
      q.domain = k.value("domain", "");
      q.path = k.value("path", "/");
      q.secure = k.value("secure", false);
      q.sessionOnly = k.value("session", true);
      q.httpOnly = k.value("httpOnly", false);
      q.expiresDate = k.value("expires", 0.0);
      out.push_back(std::move(q));
    }
    return out;
  }

  bool set(const QXYonCookie& cookie) override {
    auto c = live();
    if (!c) return false;
    return c->call("Storage.setCookies", {{"cookies", vor::Json::array({cookieParam(cookie)})}}).second.empty();
  }

  bool setAll(const std::vector<QXYonCookie>& cookies) override {
    if (cookies.empty()) return true;
    auto c = live();
    if (!c) return false;
    vor::Json list = vor::Json::array();
    for (const QXYonCookie& cookie : cookies) list.push_back(cookieParam(cookie));
    if (c->call("Storage.setCookies", {{"cookies", std::move(list)}}).second.empty()) return true;
    // One the browser cannot take fails the whole list: the others one at a time.
    return QXYonCookieStore::setAll(cookies);
  }

  bool remove(const QXYonCookie& cookie) override {
    auto c = live();
    if (!c) return false;
    // An expiry in the past removes the cookie of that name, domain and path.
    vor::Json p = cookieParam(cookie);
    p["value"] = "";
    p["expires"] = 1;
    return c->call("Storage.setCookies", {{"cookies", vor::Json::array({p})}}).second.empty();
  }

  bool clear() override {
    auto c = live();
    return c && c->call("Storage.clearCookies", vor::Json::object()).second.empty();
  }

 private:
  std::shared_ptr<LMRDevTools> live() {
    auto c = connection_.lock();
    return c && c->alive() ? c : nullptr;
  }
  std::weak_ptr<LMRDevTools> connection_;
};

}  // namespace

LMRBrowser& LMRBrowser::shared() {
  // Never destroyed: pages of a program that is ending may still reach it from their
  // threads.
  static LMRBrowser* browser = new LMRBrowser();
  return *browser;
}

std::string LMRBrowser::executable() {
  if (const char* e = std::getenv("VORLAND_BROWSER"); e && *e) return ::access(e, X_OK) == 0 ? e : "";
  // Debian's command is a script that runs the browser as its child; the browser itself
  // is started, so that it is our child and its end is ours to see.
  for (const char* real : {"/usr/lib/chromium/chromium-headless-shell"}) {
    if (::access(real, X_OK) == 0) return real;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/chromium-headless-shell";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

std::shared_ptr<LMRDevTools> LMRBrowser::runningConnection() const {
  std::lock_guard<std::mutex> g(mutex_);
  return connection_ && connection_->alive() ? connection_ : nullptr;
}

void LMRBrowser::connect(ConnectionHandler then) {
  std::shared_ptr<LMRDevTools> old;
  std::unique_ptr<LMRBrowserProfile> oldProfile;
  {
    std::unique_lock<std::mutex> g(mutex_);
    if (connection_ && connection_->alive()) {
      auto running = connection_;
      g.unlock();
      then(std::move(running), std::string());
      return;
    }
    if (starting_) {
      waiting_.push_back(std::move(then));
      return;
    }
    old = std::move(connection_);
    oldProfile = std::move(profile_);
  }
  // A browser that ended is let go outside the lock: its reader may be routing.
  old.reset();
  oldProfile.reset();

  std::string exe = executable();
  if (exe.empty()) return then(nullptr, "no browser: chromium-headless-shell is not installed");
  // What runs killed before us left behind goes, off this thread (it may be large).
  static std::once_flag swept;
  std::call_once(swept, [root = tempRoot()] {
    vor::globalQueue(vor::QueuePriority::Background).async([root] { LMRBrowserProfile::removeAbandoned(root); });
  });
  std::unique_ptr<LMRBrowserProfile> profile = LMRBrowserProfile::make(tempRoot());
  if (!profile) return then(nullptr, "cannot make the browser's profile folder");
  std::vector<std::string> args = {
      "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
      "--disable-gpu", "--disable-extensions", "--disable-background-networking", "--disable-sync",
      "--disable-component-update", "--mute-audio", "--hide-scrollbars", "--password-store=basic",
      "--use-mock-keychain", "--disable-dev-shm-usage",
      // A window a page opens would be no web view of the core's, and its navigation
      // no one's to check: window.open gives null, target=_blank links do nothing.
      "--block-new-web-contents"};
  for (std::string& s : profile->browserSwitches()) args.push_back(std::move(s));
  args.push_back("about:blank");
  // The browser's own sandbox needs user namespaces that root is refused.
  if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
  std::string error;
  auto conn = LMRDevTools::launch(exe, args, error);
  if (!conn) return then(nullptr, error);
  std::shared_ptr<LMRDevTools> shared(std::move(conn));
  std::weak_ptr<LMRDevTools> weak = shared;
  // Each connection's events and console questions come from its one reader.
  auto reader = std::make_shared<vor::SequenceChecker>();
  shared->setEventHandler([this, reader](const std::string& session, const std::string& method, vor::Json& params) {
    VOR_CHECK_SEQUENCE(*reader, "browser events (the connection's reader)");
    route(session, method, params);
  });
  shared->setConsoleFilter([this, reader](const std::string& session, int64_t contextId) {
    VOR_CHECK_SEQUENCE(*reader, "browser events (the connection's reader)");
    return consoleMayPass(session, contextId);
  });
  shared->setEndHandler([this, weak](const std::string& why) {
    if (auto c = weak.lock()) ended(c, why);
  });
  shared->start();
  {
    std::lock_guard<std::mutex> g(mutex_);
    starting_ = shared;
    startingProfile_ = std::move(profile);
    waiting_.push_back(std::move(then));
  }
  shared->send("Browser.getVersion", vor::Json::object(), {},
               [this, weak](vor::Json, const std::string& err) {
                 startQueue_.async([this, weak, err] {
                   if (auto c = weak.lock()) started(c, err);
                 });
               },
               std::chrono::seconds(20));
}

void LMRBrowser::started(const std::shared_ptr<LMRDevTools>& connection, const std::string& error) {
  // What the core's store held before (or while no browser ran) carries over before any
  // page sees the browser.
  std::shared_ptr<BrowserCookieStore> store;
  bool wanted;
  {
    std::lock_guard<std::mutex> g(mutex_);
    wanted = starting_ == connection;
  }
  if (wanted && error.empty()) {
    store = std::make_shared<BrowserCookieStore>(connection);
    QXYonCookieManager::sharedManager().attachStore(store);
  }
  std::vector<ConnectionHandler> waiting;
  std::unique_ptr<LMRBrowserProfile> profile;
  bool ok;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Shut down meanwhile: shutdown let the browser and its profile go.
    bool current = starting_ == connection;
    ok = current && error.empty() && connection->alive();
    if (current) {
      starting_.reset();
      profile = std::move(startingProfile_);
      waiting.swap(waiting_);
    }
    if (ok) {
      connection_ = connection;
      profile_ = std::move(profile);
      // Past its share of the disk budget the browser ends, as a crash would; its pages
      // open in a new one at their next load.
      std::weak_ptr<LMRDevTools> weak = connection;
      const uint64_t share = profile_->share();
      profile_->watch([weak, share](uint64_t bytes) {
        LMRLOG::NSLog("vorland: the browser's profile holds " + std::to_string(bytes) + " bytes, over its share of the "
                      "disk budget (" + std::to_string(share) + " bytes): the browser is ended");
        if (auto c = weak.lock()) c->terminate();
      });
    }
  }
  if (!ok) {
    if (store) QXYonCookieManager::sharedManager().detachStore();
    connection->close();
    profile.reset();
    std::string why = "the browser did not start: " + (error.empty() ? std::string("it ended") : error);
    for (auto& w : waiting) w(nullptr, why);
    return;
  }
  for (auto& w : waiting) w(connection, std::string());
}

void LMRBrowser::addSession(const std::string& sessionId, std::weak_ptr<LMRBrowserPage> page) {
  std::lock_guard<std::mutex> g(mutex_);
  sessions_[sessionId] = std::move(page);
}

void LMRBrowser::removeSession(const std::string& sessionId) {
  std::lock_guard<std::mutex> g(mutex_);
  sessions_.erase(sessionId);
}

void LMRBrowser::route(const std::string& sessionId, const std::string& method, vor::Json& params) {
  std::string target = sessionId;
  // A session that went away is announced on the browser's own channel.
  if (target.empty() && method == "Target.detachedFromTarget") target = params.value("sessionId", "");
  if (target.empty()) return;
  std::shared_ptr<LMRBrowserPage> page;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = sessions_.find(target);
    if (it == sessions_.end()) return;
    page = it->second.lock();
  }
  if (page) page->handleEvent(target, method, params);
}

bool LMRBrowser::consoleMayPass(const std::string& sessionId, int64_t contextId) {
  std::shared_ptr<LMRBrowserPage> page;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = sessions_.find(sessionId);
    if (it != sessions_.end()) page = it->second.lock();
  }
  return page && page->consoleMayPass(contextId);
}

void LMRBrowser::ended(const std::shared_ptr<LMRDevTools>& connection, const std::string& why) {
  std::vector<std::shared_ptr<LMRBrowserPage>> pages;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (connection_ != connection) return;
    for (auto& [id, weak] : sessions_) {
      if (auto p = weak.lock()) pages.push_back(std::move(p));
    }
    sessions_.clear();
  }
  QXYonCookieManager::sharedManager().detachStore();
  LMRLOG::NSLog("vorland: " + why);
  for (auto& p : pages) p->browserEnded(why, connection.get());
}

void LMRBrowser::shutdown() {
  std::shared_ptr<LMRDevTools> conn, starting;
  std::unique_ptr<LMRBrowserProfile> profile, startingProfile;
  std::vector<ConnectionHandler> waiting;
  {
    std::lock_guard<std::mutex> g(mutex_);
    conn = std::move(connection_);
    profile = std::move(profile_);
    sessions_.clear();
    // A start on its way fails its waiters once its answer is in.
    starting = std::move(starting_);
    startingProfile = std::move(startingProfile_);
    waiting.swap(waiting_);
  }
  if (starting) starting->close();
  for (auto& w : waiting) w(nullptr, "the browser was shut down");
  startingProfile.reset();
  if (conn) {
    // The browser's cookies stay the core's after it is gone.
    QXYonCookieManager::sharedManager().detachStore(true);
    conn->close();
  }
  profile.reset();
}


void LMRBrowser::killForTesting() {
  if (auto c = runningConnection()) c->terminate();
}
