// The main loop's transfers: every request's run goes through one curl multi handle
// whose sockets and timer the main run loop watches.
#include <map>
#include <span>

#include "core/net/KWNetConnectionParts.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"

using namespace netconnection;

// Transfers run on the main run loop: one curl multi handle whose sockets and timer
// the loop watches (a RunLoopSource), so a request costs no thread hop either way and
// connections are kept for later requests to the same server (curl checks that a kept
// connection suits: host, port, TLS settings). Name lookups run on curl's resolver
// threads. curl's callbacks (and so the observers) run inside `dispatch`; handles are
// added and removed only outside them.
namespace {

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
    requestEnded();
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

namespace netconnection {

void startTransfer(std::shared_ptr<KWNetConnection::Run> run) { MainTransfers::shared().add(std::move(run)); }

void cutTransfers(std::string why) { MainTransfers::shared().cut(std::move(why)); }

}  // namespace netconnection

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
