#include "platform/foundation/NSURLSession.h"

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/foundation/TLSTrust.h"

namespace {

// Transfers handed to the multi handle at once; the rest wait in the queue.
constexpr size_t kMaxActive = 64;


bool isToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

bool isHeaderValue(const std::string& s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The request's server ("https://host:443"), or nothing when the URL is not http(s)
// with a host.
std::optional<std::string> httpOrigin(const std::string& url) {
  CURLU* u = curl_url();
  std::optional<std::string> origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string s = scheme;
      if ((s == "http" || s == "https") && host[0] != '\0') origin = s + "://" + host + ":" + port;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return origin;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// A request accepted, with the server it goes to.
struct Queued {
  NSURLRequest request;
  std::string origin;
};

struct Transfer {
  NSURLRequest request;
  std::string origin;
  curl_slist* headers = nullptr;
  CURL* easy = nullptr;
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

}  // namespace

struct NSURLSession::Impl {
  mutable std::mutex mutex;
  std::condition_variable idle;
  std::deque<Queued> pending;
  std::thread worker;
  CURLM* multi = nullptr;  // the running worker's
  // A worker runs while the generation it started with is current; `shutdown` moves on.
  uint64_t generation = 0;
  uint64_t outstanding = 0;  // accepted and not yet ended or abandoned
  Counters counters;

  void run(uint64_t myGeneration);
  std::unique_ptr<Transfer> makeTransfer(Queued queued, const vor::TLSTrust& trust);
  void ended(size_t n) {
    std::lock_guard g(mutex);
    outstanding -= n;
    if (outstanding == 0) idle.notify_all();
  }
};

NSURLSession& NSURLSession::sharedSession() {
  static NSURLSession* session = new NSURLSession();
  return *session;
}

NSURLSession::Impl& NSURLSession::impl() const {
  static Impl* i = new Impl();
  return *i;
}

bool NSURLSession::startDataTask(NSURLRequest request) {
  std::optional<std::string> origin = httpOrigin(request.url);
  if (!origin || !isToken(request.method)) return false;
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || !isHeaderValue(value)) return false;
  }
  Impl& s = impl();
  std::lock_guard g(s.mutex);
  ++s.counters.started;
  if (s.pending.size() >= kMaxPending) {
    ++s.counters.dropped;
    return true;
  }
  ++s.outstanding;
  s.pending.push_back({std::move(request), std::move(*origin)});
  if (!s.worker.joinable()) {
    s.worker = std::thread([&s, gen = s.generation] { s.run(gen); });
  } else if (s.multi) {
    curl_multi_wakeup(s.multi);
  }
  return true;
}

void NSURLSession::shutdown() {
  Impl& s = impl();
  std::thread worker;
  {
    std::lock_guard g(s.mutex);
    ++s.generation;
    if (s.multi) curl_multi_wakeup(s.multi);
    worker = std::move(s.worker);
  }
  if (worker.joinable()) worker.join();
  std::lock_guard g(s.mutex);
  s.outstanding -= s.pending.size();
  s.pending.clear();
  if (s.outstanding == 0) s.idle.notify_all();
}

NSURLSession::Counters NSURLSession::countersForTesting() const {
  std::lock_guard g(impl().mutex);
  return impl().counters;
}

void NSURLSession::resetCountersForTesting() {
  std::lock_guard g(impl().mutex);
  impl().counters = Counters{};
}

bool NSURLSession::waitUntilIdleForTesting(std::chrono::milliseconds limit) {
  std::unique_lock l(impl().mutex);
  return impl().idle.wait_for(l, limit, [&] { return impl().outstanding == 0; });
}

std::unique_ptr<Transfer> NSURLSession::Impl::makeTransfer(Queued queued, const vor::TLSTrust& trust) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(queued.request);
  t->origin = std::move(queued.origin);
  CURL* e = t->easy = curl_easy_init();
  if (!e) return nullptr;
  const NSURLRequest& r = t->request;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  vor::applyTLSTrust(e, trust);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kTimeout).count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, discard);
  if (r.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
  } else if (r.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L);
  }
  for (const auto& [name, value] : r.headers) {
    t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
  }
  // No wait for a 100-continue that many servers never send.
  t->headers = curl_slist_append(t->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  return t;
}

void NSURLSession::Impl::run(uint64_t myGeneration) {
  CURLM* m = curl_multi_init();
  // One connection per server, reused by the transfers that queue for it.
  curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
  {
    std::lock_guard g(mutex);
    multi = m;
  }
  std::set<Transfer*> live;
  std::set<std::string> busy;  // servers with a transfer in flight
  for (;;) {
    std::vector<Queued> batch;
    {
      std::lock_guard g(mutex);
      if (generation != myGeneration) break;
      // One transfer per server at a time, in the order started: a server reads a route's
      // reports in the order they arrive. A request behind a busy server's stays queued
      // and keeps later requests to that server behind it; other servers go on.
      std::set<std::string> passed = busy;
      for (auto it = pending.begin(); it != pending.end() && live.size() + batch.size() < kMaxActive;) {
        if (!passed.insert(it->origin).second) {
          ++it;
          continue;
        }
        busy.insert(it->origin);
        batch.push_back(std::move(*it));
        it = pending.erase(it);
      }
    }
    bool freed = false;  // a server's turn ended: its next request goes at once
    // Read only for transfers that start: an idle worker leaves the environment alone
    // (a program may change it once nothing is on its way).
    vor::TLSTrust trust = batch.empty() ? vor::TLSTrust() : vor::tlsTrust();
    for (auto& q : batch) {
      std::string origin = q.origin;
      auto t = makeTransfer(std::move(q), trust);
      if (t && curl_multi_add_handle(m, t->easy) == CURLM_OK) {
        live.insert(t.release());
      } else {
        busy.erase(origin);
        freed = true;
        ended(1);
      }
    }
    int running = 0;
    curl_multi_perform(m, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
      long connects = 0;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_NUM_CONNECTS, &connects);
      curl_multi_remove_handle(m, msg->easy_handle);
      live.erase(t);
      busy.erase(t->origin);
      freed = true;
      delete t;
      {
        std::lock_guard g(mutex);
        ++counters.finished;
        counters.connectionsOpened += static_cast<uint64_t>(connects);
      }
      ended(1);
    }
    if (!freed) curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  // Abandoned transfers: cut, and no longer outstanding.
  {
    std::lock_guard g(mutex);
    if (multi == m) multi = nullptr;
  }
  for (Transfer* t : live) {
    curl_multi_remove_handle(m, t->easy);
    delete t;
  }
  curl_multi_cleanup(m);
  ended(live.size());
}
