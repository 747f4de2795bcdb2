#include "core/web/LMRBrowser.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "core/web/LMRBrowserPage.h"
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

std::shared_ptr<LMRDevTools> LMRBrowser::connection(std::string& error) {
  std::shared_ptr<LMRDevTools> old;
  std::string oldProfile;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (connection_ && connection_->alive()) return connection_;
    old = std::move(connection_);
    oldProfile = std::move(profileDir_);
    profileDir_.clear();
  }
  // A browser that ended is let go outside the lock: its reader may be routing.
  old.reset();
  if (!oldProfile.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(oldProfile, ec);
  }

  std::string exe = executable();
  if (exe.empty()) {
    error = "no browser: chromium-headless-shell is not installed";
    return nullptr;
  }
  std::string profile = tempRoot() + "/vorland-browser-XXXXXX";
  if (!::mkdtemp(profile.data())) {
    error = "cannot make the browser's profile folder";
    return nullptr;
  }
  std::vector<std::string> args = {
      "--remote-debugging-pipe", "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
      "--disable-gpu", "--disable-extensions", "--disable-background-networking", "--disable-sync",
      "--disable-component-update", "--mute-audio", "--hide-scrollbars", "--password-store=basic",
      "--use-mock-keychain", "--disable-dev-shm-usage",
      // A window a page opens would be no web view of the core's, and its navigation
      // no one's to check: window.open gives null, target=_blank links do nothing.
      "--block-new-web-contents", "about:blank"};
  // The browser's own sandbox needs user namespaces that root is refused.
  if (::geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
  auto conn = LMRDevTools::launch(exe, args, error);
  if (!conn) {
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    return nullptr;
  }
  std::shared_ptr<LMRDevTools> shared(std::move(conn));
  std::weak_ptr<LMRDevTools> weak = shared;
  shared->setEventHandler([this](const std::string& session, const std::string& method, vor::Json& params) {
    route(session, method, params);
  });
  shared->setEndHandler([this, weak](const std::string& why) {
    if (auto c = weak.lock()) ended(c, why);
  });
  shared->start();
  auto [version, err] = shared->call("Browser.getVersion", vor::Json::object(), {}, std::chrono::seconds(20));
  if (!err.empty()) {
    error = "the browser did not start: " + err;
    shared->close();
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    connection_ = shared;
    profileDir_ = profile;
  }
  // What the core's store held before (or while no browser ran) carries over.
  auto store = std::make_shared<BrowserCookieStore>(weak);
  QXYonCookieManager::sharedManager().attachStore(store);
  return shared;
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
  if (page) page->handleEvent(method, params);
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
  for (auto& p : pages) p->browserEnded(why);
}

void LMRBrowser::shutdown() {
  std::shared_ptr<LMRDevTools> conn;
  std::string profile;
  {
    std::lock_guard<std::mutex> g(mutex_);
    conn = std::move(connection_);
    profile = std::move(profileDir_);
    profileDir_.clear();
    sessions_.clear();
  }
  if (conn) {
    // The browser's cookies stay the core's after it is gone.
    QXYonCookieManager::sharedManager().detachStore(true);
    conn->close();
  }
  if (!profile.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
  }
}

void LMRBrowser::killForTesting() {
  if (auto c = runningConnection(); c && c->pid() > 0) ::kill(c->pid(), SIGKILL);
}
