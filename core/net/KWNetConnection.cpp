#include "core/net/KWNetConnection.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/net/KWLargeBuffer.h"
#include "core/net/QXYonCookieManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/foundation/TLSTrust.h"
#include "runtime/Ascii.h"

RT_DEFINE(KWNetConnection, rt::Object)

namespace {

constexpr double kDefaultTimeout = 120;
constexpr int kMaxRedirects = 20;
constexpr long kBufferSize = 256 * 1024;
constexpr uint64_t kMaxHeldReserve = uint64_t{64} << 20;


// Never destroyed: a request may still end while the process exits.
std::mutex& gLiveMutex = *new std::mutex;
std::condition_variable& gLiveChanged = *new std::condition_variable;
int gLive = 0;  // requests started and not yet ended; guarded by gLiveMutex


std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool isFieldValue(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

struct Origin {
  std::string scheme, host, port, path;
  bool sameAs(const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

std::optional<Origin> originOf(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr, *path = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      curl_url_get(u, CURLUPART_PATH, &path, 0);
      out = Origin{vor::asciiLower(scheme), vor::asciiLower(host), port, path ? path : "/"};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(path);
  }
  curl_url_cleanup(u);
  return out;
}

bool isHttp(const Origin& o) { return o.scheme == "http" || o.scheme == "https"; }

bool isRedirect(int64_t code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// One Set-Cookie field into the store, as the answering host may set it.
void storeCookie(std::string_view field, const Origin& origin) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= field.size()) {
    size_t semi = field.find(';', start);
    if (semi == std::string_view::npos) semi = field.size();
    parts.push_back(trim(field.substr(start, semi - start)));
    start = semi + 1;
  }
  size_t eq = parts[0].find('=');
  if (eq == std::string_view::npos) return;
  QXYonCookie cookie;
  cookie.name = std::string(trim(parts[0].substr(0, eq)));
  cookie.value = std::string(trim(parts[0].substr(eq + 1)));
  if (cookie.name.empty()) return;
  cookie.domain = origin.host;
  size_t slash = origin.path.rfind('/');
  cookie.path = slash == 0 || slash == std::string::npos ? "/" : origin.path.substr(0, slash);
  bool remove = false;
  for (size_t i = 1; i < parts.size(); ++i) {
    size_t e = parts[i].find('=');
    std::string name = vor::asciiLower(trim(parts[i].substr(0, e)));
    std::string value = e == std::string_view::npos ? std::string() : std::string(trim(parts[i].substr(e + 1)));
    if (name == "domain" && !value.empty()) {
      std::string d = vor::asciiLower(value[0] == '.' ? value.substr(1) : value);
      bool matches = origin.host == d ||
                     (origin.host.size() > d.size() && origin.host.ends_with("." + d) && d.find('.') != std::string::npos);
      if (!matches) return;  // a host may not set cookies for another
      cookie.domain = "." + d;
    } else if (name == "path" && !value.empty() && value[0] == '/') {
      cookie.path = value;
    } else if (name == "secure") {
      cookie.secure = true;
    } else if (name == "httponly") {
      cookie.httpOnly = true;
    } else if (name == "max-age") {
      cookie.sessionOnly = false;
      char* end = nullptr;
      long long age = std::strtoll(value.c_str(), &end, 10);
      if (end != value.c_str() && age <= 0) remove = true;
    } else if (name == "expires") {
      cookie.sessionOnly = false;
      time_t when = curl_getdate(value.c_str(), nullptr);
      if (when != -1 && when < std::time(nullptr)) remove = true;
    }
  }
  if (remove) {
    QXYonCookieManager::sharedManager().deleteCookie(cookie);
  } else {
    QXYonCookieManager::sharedManager().setCookie(std::move(cookie));
  }
}

// How long one turn of the main loop may take in body bytes, over all requests. curl
// reads on while its socket has data, so a fast download would otherwise hold the loop
// for many MiB at a time; past the budget a request yields until the next turn, and
// tasks that waited run in between. Time, not bytes: what a MiB costs varies by far
// (fresh memory's page faults cost from under a microsecond to tens on some virtual
// machines).
// Each request takes at least `kTurnFloor` bytes a turn, however slow the turn, so none
// stalls and a slow machine does not pay a turn's overhead per chunk.
constexpr auto kTurnBudget = std::chrono::milliseconds(1);
constexpr size_t kTurnFloor = size_t{256} << 10;
std::optional<std::chrono::steady_clock::duration> gTurnBudgetForTesting;  // main thread only
std::chrono::steady_clock::time_point gTurnStart;  // main thread only
uint64_t gTurn = 0;                                 // main thread only

struct Event {
  enum Kind { Response, Data, Finished, Failed } kind;
  KWNetResponse response;
  std::string data;
  vor::Error error;
};

}  // namespace

struct KWNetConnection::Run : std::enable_shared_from_this<Run> {
  // The request, fixed at start.
  std::string method;
  std::string url;
  std::optional<std::string> body, user, password;
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout = kDefaultTimeout;
  vor::TLSTrust trust;
  std::shared_ptr<KWNetTransferObserver> observer;

  std::atomic<bool> cancelled{false};
  rt::WeakRef<KWNetConnection> owner;  // main thread only
  // Main thread: the observer paused the body, or has not done with it yet; the
  // request ended (finished late, after its observer).
  bool paused = false;
  bool yielded = false;  // the turn's budget was spent: goes on next turn
  uint64_t tookInTurn = 0;  // the last turn (gTurn) that took body bytes
  size_t turnBytes = 0;     // body bytes taken in that turn
  bool doneDeferred = false;
  bool ended = false;

  std::mutex mutex;  // guards the delivery state below
  std::deque<Event> events;
  bool drainPosted = false;
  bool holding = false;
  uint64_t deliveredBytes = 0;
  uint64_t expectedBytes = 0;  // the final response's Content-Length, when it gave one
  std::optional<std::chrono::steady_clock::time_point> lastDataPost;

  // One request of the chain (the first, or one after a redirect).
  struct Hop {
    Run* run = nullptr;
    Origin origin;
    int64_t code = 0;
    vor::Json headers = vor::Json::object();
    std::vector<std::string> setCookies;
    bool delivered = false;
    bool redirect = false;
  };

  void cancel();
  // Lifts a pause; curl may hand the held bytes over (and pause again) before it
  // returns. If they are refused curl leaves the handle as it is, and would even finish
  // the transfer without them: the hop is ended here at once, failed.
  void unpause(CURLM* m) {
    CURLcode rc = curl_easy_pause(easy, CURLPAUSE_CONT);
    if (rc == CURLE_OK || cancelled) return;
    hopDone(m, rc);
    ended = !doneDeferred;
  }
  // The observer is ready again (KWNetTransferObserver::resumeTransfer).
  void resume();
  // The body is complete: the observer's last word, then finished.
  void finish() {
    if (observer && !cancelled && !observer->transferDone()) {
      doneDeferred = true;
      return;
    }
    push(Event{Event::Finished, {}, {}, {}});
  }

  // Body bytes are held back for a while after a delivery, so a fast download makes a
  // few large chunks, not many small ones: each delivery costs the delegate about as
  // much as the body so far (the XHR plugin sends the whole text each time). The hold
  // grows with what was delivered, 50 ms at least, 10 ms per MiB; any other event
  // sends what is held first.
  void push(Event e) {
    if (observer && !cancelled && e.kind == Event::Response) return observer->transferResponse(e.response);
    if (e.kind == Event::Data) return pushData(e.data);
    std::unique_lock g(mutex);
    events.push_back(std::move(e));
    holding = false;
    postLocked(g);
  }

  void pushData(std::string_view bytes) {
    std::unique_lock g(mutex);
    {
      deliveredBytes += bytes.size();
      if (events.empty() || events.back().kind != Event::Data) {
        events.push_back(Event{Event::Data, {}, {}, {}});
        // Room for what the response announced, so the held bytes are not moved as
        // they grow (bounded: the server's word is not trusted further).
        uint64_t left = expectedBytes > deliveredBytes ? expectedBytes - deliveredBytes : 0;
        events.back().data = vor::takeLarge(std::min<uint64_t>(left + bytes.size(), kMaxHeldReserve));
      }
      vor::appendLarge(events.back().data, bytes);
      auto now = std::chrono::steady_clock::now();
      if (lastDataPost && now < *lastDataPost + holdTime()) {
        holding = true;
        return;
      }
      lastDataPost = now;
    }
    holding = false;
    postLocked(g);
  }

  // How long the loop may sleep before held bytes are due.
  int flushHeld() {
    std::unique_lock g(mutex);
    if (!holding) return 1000;
    auto now = std::chrono::steady_clock::now();
    auto due = *lastDataPost + holdTime();
    if (now < due) return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
    holding = false;
    lastDataPost = now;
    postLocked(g);
    return 1000;
  }

  std::chrono::steady_clock::duration holdTime() const {
    return std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                         std::chrono::milliseconds(10 * (deliveredBytes >> 20)));
  }

  void postLocked(std::unique_lock<std::mutex>& g) {
    bool post = !drainPosted;
    drainPosted = true;
    g.unlock();
    if (post) {
      auto self = shared_from_this();
      vor::mainQueue().async([self] {
        rt::Ref<KWNetConnection> owner = self->owner.lock();
        if (owner) {
          owner->deliver(self);
        } else {
          std::lock_guard g(self->mutex);
          self->events.clear();
          self->drainPosted = false;
        }
      });
    }
  }

  void fail(int code, std::string why) { push(Event{Event::Failed, {}, {}, vor::Error{code, std::move(why)}}); }

  static size_t onHeader(char* p, size_t size, size_t n, void* userdata) {
    auto* hop = static_cast<Hop*>(userdata);
    size_t len = size * n;
    if (hop->run->cancelled) return 0;
    if (hop->delivered || hop->redirect) return len;  // trailers, or a redirect's end
    std::string_view line = trim(std::string_view(p, len));
    if (line.starts_with("HTTP/")) {
      hop->code = 0;
      hop->headers = vor::Json::object();
      hop->setCookies.clear();
      size_t sp = line.find(' ');
      if (sp != std::string_view::npos) hop->code = std::strtoll(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      return len;
    }
    if (line.empty()) {
      if (hop->code >= 100 && hop->code < 200) return len;  // an interim answer; the real one follows
      for (const auto& c : hop->setCookies) storeCookie(c, hop->origin);
      if (isRedirect(hop->code) && findHeader(hop->headers, "location")) {
        hop->redirect = true;
        return len;
      }
      hop->delivered = true;
      KWNetResponse r;
      r.statusCode = hop->code;
      r.allHeaderFields = hop->headers;
      if (const vor::Json* cl = findHeader(hop->headers, "content-length")) {
        const std::string& s = cl->get_ref<const std::string&>();
        if (!s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), ::isdigit)) {
          r.expectedContentLength = std::stoll(s);
        }
      }
      if (const vor::Json* ct = findHeader(hop->headers, "content-type")) r.textEncodingName = charsetOf(ct->get<std::string>());
      r.url = hop->run->currentUrl;
      if (r.expectedContentLength > 0) {
        std::lock_guard g(hop->run->mutex);
        hop->run->expectedBytes = static_cast<uint64_t>(r.expectedContentLength);
      }
      hop->run->push(Event{Event::Response, std::move(r), {}, {}});
      return len;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    if (vor::asciiLower(name) == "set-cookie") hop->setCookies.push_back(value);
    if (vor::Json* existing = findHeaderMutable(hop->headers, name)) {
      existing->get_ref<std::string&>() += ", " + value;
    } else {
      hop->headers[name] = value;
    }
    return len;
  }

  static size_t onData(char* p, size_t size, size_t n, void* userdata) {
    auto* hop = static_cast<Hop*>(userdata);
    size_t len = size * n;
    if (hop->run->cancelled) return 0;
    if (hop->delivered && len > 0) {
      Run* run = hop->run;
      if (run->tookInTurn != gTurn) {
        run->tookInTurn = gTurn;
        run->turnBytes = 0;
      } else if (run->turnBytes >= kTurnFloor &&
                 std::chrono::steady_clock::now() - gTurnStart >= gTurnBudgetForTesting.value_or(kTurnBudget)) {
        run->yielded = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      run->turnBytes += len;
      if (hop->run->observer) {
        switch (hop->run->observer->transferData(std::string_view(p, len))) {
          case KWNetTransferObserver::Flow::Go: break;
          case KWNetTransferObserver::Flow::Pause:
            hop->run->paused = true;
            return CURL_WRITEFUNC_PAUSE;
          case KWNetTransferObserver::Flow::Stop: return 0;
        }
      } else {
        hop->run->pushData(std::string_view(p, len));
      }
    }
    return len;
  }

  static const vor::Json* findHeader(const vor::Json& headers, std::string_view lowerName) {
    for (auto it = headers.begin(); it != headers.end(); ++it) {
      if (vor::asciiLower(it.key()) == lowerName) return &it.value();
    }
    return nullptr;
  }
  static vor::Json* findHeaderMutable(vor::Json& headers, const std::string& name) {
    std::string l = vor::asciiLower(name);
    for (auto it = headers.begin(); it != headers.end(); ++it) {
      if (vor::asciiLower(it.key()) == l) return &it.value();
    }
    return nullptr;
  }
  static std::string charsetOf(const std::string& contentType) {
    std::string l = vor::asciiLower(contentType);
    size_t at = l.find("charset=");
    if (at == std::string::npos) return {};
    std::string_view v = std::string_view(contentType).substr(at + 8);
    v = v.substr(0, v.find(';'));
    v = trim(v);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }

  // The transfer's state.
  std::string currentUrl;
  CURL* easy = nullptr;
  curl_slist* list = nullptr;
  bool added = false;  // `easy` is in the multi handle
  Hop hop;
  int hopIndex = 0;
  std::chrono::steady_clock::time_point deadline;
  std::optional<Origin> first;
  bool crossed = false;
  std::string verb;
  bool sendBody = false;
  char errors[CURL_ERROR_SIZE] = {};

  // Sets up the current hop and adds it to `m`; false when the request ended (failed).
  bool startHop(CURLM* m);
  // The hop ended with `result`: follows a redirect (true) or ends the request (false).
  bool hopDone(CURLM* m, CURLcode result);
  // Lets go of the curl handles.
  void endTransfer(CURLM* m);
};

// Transfers run on the main run loop: one curl multi handle whose sockets and timer
// the loop watches (a RunLoopSource), so a request costs no thread hop either way and
// connections are kept for later requests to the same server (curl checks that a kept
// connection suits: host, port, TLS settings). Name lookups run on curl's resolver
// threads. curl's callbacks (and so the observers) run inside `dispatch`; handles are
// added and removed only outside them.
namespace {

void endRequest() {
  std::lock_guard g(gLiveMutex);
  --gLive;
  gLiveChanged.notify_all();
}

class MainTransfers final : public vor::RunLoopSource {
 public:
  using RunPtr = std::shared_ptr<KWNetConnection::Run>;

  // Never destroyed: requests may still end while the process exits.
  static MainTransfers& shared() {
    static auto* transfers = new MainTransfers;
    return *transfers;
  }

  void add(RunPtr run) {
    VOR_CHECK_MAIN_THREAD("network transfers");
    active_.push_back(std::move(run));
    if (!multi_) active_.back()->fail(-1, "the transfer could not be set up");
    if (!multi_ || !active_.back()->startHop(multi_)) end(active_.size() - 1);
    listen();
  }

  CURLM* multi() const { return multi_; }

  // Every request running now ends, failed with `why`. Inside a dispatch (a loop run from
  // a callback) it waits for the dispatch's end: curl refuses calls from its callbacks.
  void cut(std::string why) {
    VOR_CHECK_MAIN_THREAD("network transfers");
    if (inDispatch_) {
      cutWhy_ = std::move(why);
      return;
    }
    for (size_t i = active_.size(); i-- > 0;) {
      const RunPtr& run = active_[i];
      if (!run->cancelled && !run->ended) run->fail(CURLE_ABORTED_BY_CALLBACK, why);
      run->ended = true;
      end(i);
    }
    listen();
  }

  // A request was cancelled, resumed or ended outside a dispatch: look at them soon.
  void wake() { dirty_ = true; }

  int prepare(std::vector<pollfd>& fds) override {
    // A loop run from inside a callback (a nested wait) leaves the transfers alone:
    // curl refuses calls made from its own callbacks.
    if (inDispatch_) return -1;
    for (const auto& [fd, what] : sockets_) {
      short events = 0;
      if (what & CURL_POLL_IN) events |= POLLIN;
      if (what & CURL_POLL_OUT) events |= POLLOUT;
      fds.push_back({fd, events, 0});
    }
    if (dirty_) return 0;
    for (const RunPtr& run : active_) {
      if (run->yielded && !run->paused) return 0;
    }
    int ms = -1;
    if (curlDue_) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*curlDue_ - std::chrono::steady_clock::now());
      ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1000));
    }
    // Observers' and held bytes' deadlines; asking sends what is due.
    for (size_t i = 0; i < active_.size(); ++i) {
      const RunPtr& run = active_[i];
      if (run->cancelled || run->ended) continue;
      int t = run->observer ? run->observer->transferTick() : run->flushHeld();
      if (ms < 0 || t < ms) ms = t;
    }
    return ms;
  }

  void dispatch(std::span<const pollfd> fds) override {
    if (inDispatch_) return;
    inDispatch_ = true;
    dirty_ = false;
    gTurnStart = std::chrono::steady_clock::now();
    ++gTurn;
    // Those that yielded last turn go first (their bytes come again from curl).
    for (size_t i = 0; i < active_.size(); ++i) {
      RunPtr run = active_[i];
      if (!run->yielded || run->paused || run->cancelled || !run->easy) continue;
      run->yielded = false;
      run->unpause(multi_);
    }
    int running = 0;
    for (const pollfd& f : fds) {
      if (!f.revents) continue;
      int ev = 0;
      if (f.revents & (POLLIN | POLLHUP)) ev |= CURL_CSELECT_IN;
      if (f.revents & POLLOUT) ev |= CURL_CSELECT_OUT;
      if (f.revents & (POLLERR | POLLNVAL)) ev |= CURL_CSELECT_ERR;
      curl_multi_socket_action(multi_, f.fd, ev, &running);
    }
    if (curlDue_ && std::chrono::steady_clock::now() >= *curlDue_) {
      curlDue_.reset();
      curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode result = msg->data.result;
      for (size_t i = 0; i < active_.size(); ++i) {
        if (active_[i]->easy != easy) continue;
        if (!active_[i]->hopDone(multi_, result) && !active_[i]->doneDeferred) end(i);
        break;
      }
    }
    for (size_t i = active_.size(); i-- > 0;) {
      if (active_[i]->cancelled || active_[i]->ended) end(i);
    }
    inDispatch_ = false;
    listen();
    if (cutWhy_) {
      std::string why = std::move(*cutWhy_);
      cutWhy_.reset();
      cut(std::move(why));
    }
  }

 private:
  MainTransfers() {
    multi_ = curl_multi_init();
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &MainTransfers::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &MainTransfers::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  // The loop watches while requests run; kept connections need no watching.
  void listen() {
    bool want = !active_.empty();
    if (want == listening_) return;
    listening_ = want;
    if (want) {
      vor::RunLoop::main().addSource(this);
    } else {
      vor::RunLoop::main().removeSource(this);
    }
  }

  void end(size_t i) {
    RunPtr run = std::move(active_[i]);
    active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
    run->endTransfer(multi_);
    endRequest();
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* t = static_cast<MainTransfers*>(self);
    if (what == CURL_POLL_REMOVE) {
      t->sockets_.erase(fd);
    } else {
      t->sockets_[fd] = what;
    }
    return 0;
  }

  static int onTimer(CURLM*, long ms, void* self) {
    auto* t = static_cast<MainTransfers*>(self);
    if (ms < 0) {
      t->curlDue_.reset();
    } else {
      t->curlDue_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    return 0;
  }

  // All main thread.
  CURLM* multi_ = nullptr;
  std::map<curl_socket_t, int> sockets_;  // fd → CURL_POLL_* wanted
  std::optional<std::chrono::steady_clock::time_point> curlDue_;
  std::vector<RunPtr> active_;
  bool listening_ = false;
  bool dirty_ = false;
  bool inDispatch_ = false;
  std::optional<std::string> cutWhy_;  // a cut asked for inside a dispatch
};

}  // namespace

bool KWNetConnection::Run::startHop(CURLM* m) {
  if (hopIndex == 0) {
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000));
    currentUrl = url;
    first = originOf(url);
    verb = method;
    sendBody = body.has_value();
    easy = curl_easy_init();
    if (!easy) {
      fail(-1, "the transfer could not be set up");
      return false;
    }
  }
  std::optional<Origin> origin = originOf(currentUrl);
  if (!origin || !isHttp(*origin)) {
    fail(CURLE_UNSUPPORTED_PROTOCOL, "only http and https addresses are fetched");
    return false;
  }
  crossed = crossed || !first || !origin->sameAs(*first);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    fail(CURLE_OPERATION_TIMEDOUT, "the request timed out");
    return false;
  }
  hop = Hop{};
  hop.run = this;
  hop.origin = *origin;
  errors[0] = 0;
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, currentUrl.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  vor::applyTLSTrust(easy, trust);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Run::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Run::onData);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  if (verb == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (verb == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (sendBody || verb == "POST") {
      // curl reads the body while the transfer runs: it must be the run's own.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sendBody ? body->size() : 0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, sendBody ? body->data() : "");
    }
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }
  if (!crossed && user) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, user->c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, password ? password->c_str() : "");
  }
  bool pageCookie = false;
  bool pageExpect = false;
  for (const auto& [name, value] : headers) {
    std::string l = vor::asciiLower(name);
    if (crossed && (l == "authorization" || l == "proxy-authorization" || l == "cookie")) continue;
    pageCookie = pageCookie || l == "cookie";
    pageExpect = pageExpect || l == "expect";
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  if (!pageCookie) {
    std::string cookies = QXYonCookieManager::sharedManager().getCookieString(currentUrl);
    if (!cookies.empty()) list = curl_slist_append(list, ("Cookie: " + cookies).c_str());
  }
  // No "100-continue" round trip before a body.
  if (!pageExpect) list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  if (curl_multi_add_handle(m, easy) != CURLM_OK) {
    fail(CURLE_FAILED_INIT, "the transfer could not be set up");
    return false;
  }
  added = true;
  return true;
}

bool KWNetConnection::Run::hopDone(CURLM* m, CURLcode result) {
  curl_multi_remove_handle(m, easy);
  added = false;
  curl_slist_free_all(list);
  list = nullptr;
  if (cancelled) return false;
  if (result == CURLE_OK && hop.redirect) {
    char* next = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next);
    if (!next) {
      fail(-1, "a redirect without a usable Location");
      return false;
    }
    if (hopIndex >= kMaxRedirects) {
      fail(CURLE_TOO_MANY_REDIRECTS, "too many redirects");
      return false;
    }
    currentUrl = next;
    if (hop.code == 303 || ((hop.code == 301 || hop.code == 302) && verb == "POST")) {
      if (verb != "HEAD") verb = "GET";
      sendBody = false;
    }
    ++hopIndex;
    return startHop(m);
  }
  if (result != CURLE_OK) {
    fail(result, errors[0] ? errors : curl_easy_strerror(result));
  } else if (!hop.delivered) {
    fail(-1, "the server gave no response");
  } else {
    finish();
  }
  return false;
}

void KWNetConnection::Run::endTransfer(CURLM* m) {
  if (easy) {
    if (added) curl_multi_remove_handle(m, easy);
    curl_easy_cleanup(easy);
    easy = nullptr;
  }
  added = false;
  curl_slist_free_all(list);
  list = nullptr;
}

void KWNetConnection::Run::cancel() {
  cancelled = true;
  MainTransfers::shared().wake();
}

void KWNetConnection::Run::resume() {
  if (cancelled || ended) return;
  if (paused && easy) {
    paused = false;
    yielded = false;
    unpause(MainTransfers::shared().multi());
  }
  if (doneDeferred) {
    doneDeferred = false;
    finish();
    ended = !doneDeferred;
  }
  MainTransfers::shared().wake();
}

KWNetConnection::KWNetConnection() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

KWNetConnection::~KWNetConnection() { reset(); }

void KWNetConnection::setAllHTTPHeaderFields(const vor::Json& fields) {
  headers_ = fields.is_object() ? fields : vor::Json::object();
}

void KWNetConnection::reset() {
  if (!run_) return;
  run_->cancel();
  run_ = nullptr;
}

void KWNetConnection::start() {
  reset();
  auto run = std::make_shared<Run>();
  run->owner = this;
  run->method = method_.empty() ? "GET" : method_;
  run->url = url_.value_or(std::string());
  run->body = body_;
  run->user = user_;
  run->password = password_;
  run->timeout = timeout_ > 0 ? timeout_ : kDefaultTimeout;
  run->trust = vor::tlsTrust();
  run->observer = observer_;
  run_ = run;

  std::string refused;
  auto fields = headerFields(headers_);
  if (fields) {
    run->headers = std::move(fields.value());
  } else {
    refused = fields.error().message;
  }
  if (!isToken(run->method)) refused = "the method is not an HTTP token";
  auto origin = originOf(run->url);
  if (!url_ || !origin) refused = "the address is not a valid URL";
  else if (!isHttp(*origin)) refused = "only http and https addresses are fetched";
  if (!refused.empty()) return run->fail(-1, refused);

  {
    std::lock_guard g(gLiveMutex);
    ++gLive;
  }
  if (run->observer) {
    run->observer->resume_ = [weak = std::weak_ptr<Run>(run)] {
      if (auto r = weak.lock()) r->resume();
    };
  }
  MainTransfers::shared().add(std::move(run));
}

void KWNetConnection::deliver(const std::shared_ptr<Run>& run) {
  std::deque<Event> batch;
  {
    std::lock_guard g(run->mutex);
    batch.swap(run->events);
    run->drainPosted = false;
  }
  rt::Ref<KWNetConnection> keep(this);
  for (Event& e : batch) {
    if (run->cancelled || run_ != run || !delegate_) return;
    switch (e.kind) {
      case Event::Response:
        delegate_->netConnection(this, e.response);
        break;
      case Event::Data:
        delegate_->netConnection(this, std::string_view(e.data));
        vor::recycleLarge(std::move(e.data));
        break;
      case Event::Finished:
        run_ = nullptr;
        delegate_->netConnectionFinished(this);
        break;
      case Event::Failed:
        run_ = nullptr;
        delegate_->netConnection(this, e.error);
        break;
    }
  }
}

bool KWNetConnection::isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c == 0 || (!std::isalnum(c) && !std::strchr("!#$%&'*+-.^_`|~", c))) return false;
  }
  return true;
}

vor::Result<std::vector<std::pair<std::string, std::string>>> KWNetConnection::headerFields(const vor::Json& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!headers.is_object()) return out;
  for (const auto& [name, value] : headers.items()) {
    if (!value.is_string()) continue;
    const std::string& v = value.get_ref<const std::string&>();
    if (!isToken(name) || !isFieldValue(v)) return vor::Error{-1, "the header \"" + name + "\" is not a valid header field"};
    out.emplace_back(name, v);
  }
  return out;
}

void KWNetConnection::setTurnBudgetForTesting(std::optional<vor::Duration> budget) {
  gTurnBudgetForTesting = budget;
}

bool KWNetConnection::waitUntilIdle(vor::Duration limit) {
  std::unique_lock l(gLiveMutex);
  return gLiveChanged.wait_for(l, limit, [] { return gLive == 0; });
}

void KWNetConnection::cutAll(std::string why) {
  vor::dispatchMain([why = std::move(why)]() mutable { MainTransfers::shared().cut(std::move(why)); });
}

bool KWNetConnection::waitIdleForTesting(vor::Duration limit) {
  auto idle = [] {
    std::lock_guard l(gLiveMutex);
    return gLive == 0;
  };
  // Transfers move only while the main loop runs.
  if (vor::isMainThread()) return vor::RunLoop::main().runUntil(idle, limit);
  return waitUntilIdle(limit);
}

std::string qx_URLEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
