// The connection: a request set up with the setters, started, and its events delivered
// to the delegate on the main thread (see KWNetConnection.h). The request's own transfer
// is in KWNetConnection+Request.cpp, the main loop's transfers in +Transfers.cpp.
#include "core/net/KWNetConnection.h"

#include <condition_variable>
#include <cstring>

#include "core/net/KWLargeBuffer.h"
#include "core/net/KWNetConnectionParts.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

// Freezes the request's settings into a Run, hands it to the main loop's transfers and passes its
// queued events to the delegate. run_ names the current run, and deliver drops events of any
// other, which is how reset silences a request at once while its transfer is still being torn
// down. A global count of live requests, raised in start and lowered by requestEnded, lets callers
// wait until the network is idle. Checks for tokens and header fields, and URL escaping, complete
// it.
RT_DEFINE(KWNetConnection, rt::Object)

using namespace netconnection;

namespace {

// Never destroyed: a request may still end while the process exits.
std::mutex& gLiveMutex = *new std::mutex;
std::condition_variable& gLiveChanged = *new std::condition_variable;
int gLive = 0;  // requests started and not yet ended; guarded by gLiveMutex

}  // namespace

// Pairs with the increment in start: the transfers call it as they take a run off their list,
// whether it finished, failed or was cancelled.
void netconnection::requestEnded() {
  std::lock_guard g(gLiveMutex);
  --gLive;
  gLiveChanged.notify_all();
}

KWNetConnection::KWNetConnection() = default;

KWNetConnection::~KWNetConnection() { reset(); }

void KWNetConnection::setAllHTTPHeaderFields(const vor::Json& fields) {
  headers_ = fields.is_object() ? fields : vor::Json::object();
}

// Only flags the run as cancelled; the main loop releases its curl handle later.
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
  // The run has its own copy, so setters called meanwhile do not touch a body curl is still
  // reading.
  run->body = body_;
  run->user = user_;
  run->password = password_;
  run->timeout = timeout_ > 0 ? timeout_ : kDefaultTimeout;
  run->trust = vor::tlsTrust();
  run->observer = observer_;
  // Set before the checks, because deliver passes on a refusal's Failed event only while run_ is
  // this run.
  run_ = run;

  std::string refused;
  auto fields = headerFields(headers_);
  if (fields) {
    run->headers = std::move(fields.value());
  } else {
    refused = fields.error().message;
  }
  // Later checks overwrite earlier messages, so a bad address is reported ahead of a bad method or
  // header.
  if (!isToken(run->method)) refused = "the method is not an HTTP token";
  auto origin = originOf(run->url);
  if (!url_ || !origin) refused = "the address is not a valid URL";
  else if (!isHttp(*origin)) refused = "only http and https addresses are fetched";
  // A refused request returns before the count is raised, as it does not reach the transfers that
  // would lower it.
  if (!refused.empty()) return run->fail(-1, refused);

  {
    std::lock_guard g(gLiveMutex);
    // Must precede startTransfer, which can fail at once and call requestEnded before it returns.
    ++gLive;
  }
  if (run->observer) {
    // The run holds the observer, so a strong pointer back would keep both alive for good.
    run->observer->resume_ = [weak = std::weak_ptr<Run>(run)] {
      if (auto r = weak.lock()) r->resume();
    };
  }
  startTransfer(std::move(run));
}

void KWNetConnection::deliver(const std::shared_ptr<Run>& run) {
  std::deque<Event> batch;
  {
    std::lock_guard g(run->mutex);
    // Swapping empties the queue under the lock, and the delegate is called without it. Bytes that
    // arrive meanwhile post a new drain.
    batch.swap(run->events);
    run->drainPosted = false;
  }
  rt::Ref<KWNetConnection> keep(this);
  for (Event& e : batch) {
    // Checked again before each event, since the delegate may reset the connection or start
    // another request inside a call.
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
        // Cleared before the call, so the delegate sees isRunning false and may start the next
        // request from inside it.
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
    // NUL is tested first because strchr also finds the string's terminator and would accept it.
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
    // One bad field refuses the whole set; nothing is sent without it.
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
  vor::dispatchMain([why = std::move(why)]() mutable { cutTransfers(std::move(why)); });
}

bool KWNetConnection::waitIdleForTesting(vor::Duration limit) {
  // Takes the lock itself, since runUntil calls it without one; waitUntilIdle's predicate runs
  // with the lock already held.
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
    // The range test comes first and catches NUL, which strchr would otherwise match. The unsigned
    // type keeps bytes above 127 positive: 0xC3 becomes "%C3", from 12 and 3.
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
