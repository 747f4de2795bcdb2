// Internal to the HTTP(S) connection (core/net/KWNetConnection*.cpp): one request's
// run (KWNetConnection::Run), shared by the connection that starts it and delivers its
// events (KWNetConnection.cpp), the request's own transfer over curl, hop by hop
// (+Request.cpp), and the main loop's transfers that drive every run (+Transfers.cpp).
// Nothing else includes this.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/KWNetConnection.h"
#include "platform/foundation/TLSTrust.h"
#include "runtime/Ascii.h"

namespace netconnection {

inline constexpr double kDefaultTimeout = 120;
inline constexpr int kMaxRedirects = 20;
inline constexpr long kBufferSize = 256 * 1024;
inline constexpr uint64_t kMaxHeldReserve = uint64_t{64} << 20;

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

inline bool isFieldValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct Origin {
  std::string scheme, host, port, path;
  bool sameAs(const Origin& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

std::optional<Origin> originOf(const std::string& url);

inline bool isHttp(const Origin& o) { return o.scheme == "http" || o.scheme == "https"; }

inline bool isRedirect(int64_t code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// How long one turn of the main loop may take in body bytes, over all requests. curl
// reads on while its socket has data, so a fast download would otherwise hold the loop
// for many MiB at a time; past the budget a request yields until the next turn, and
// tasks that waited run in between. Time, not bytes: what a MiB costs varies by far
// (fresh memory's page faults cost from under a microsecond to tens on some virtual
// machines).
// Each request takes at least `kTurnFloor` bytes a turn, however slow the turn, so none
// stalls and a slow machine does not pay a turn's overhead per chunk.
inline constexpr auto kTurnBudget = std::chrono::milliseconds(1);
inline constexpr size_t kTurnFloor = size_t{256} << 10;
inline std::optional<std::chrono::steady_clock::duration> gTurnBudgetForTesting;  // main thread only
inline std::chrono::steady_clock::time_point gTurnStart;  // main thread only
inline uint64_t gTurn = 0;                                 // main thread only

struct Event {
  enum Kind { Response, Data, Finished, Failed } kind;
  KWNetResponse response;
  std::string data;
  vor::Error error;
};

// A started request ended (each start is counted: KWNetConnection::waitUntilIdle).
void requestEnded();
// Runs `run` on the main loop's transfers (main thread); a run that cannot start fails.
void startTransfer(std::shared_ptr<KWNetConnection::Run> run);
// Every transfer running now ends, failed with `why` (main thread).
void cutTransfers(std::string why);

}  // namespace netconnection

struct KWNetConnection::Run : std::enable_shared_from_this<Run> {
  using Event = netconnection::Event;
  using Origin = netconnection::Origin;

  // The request, fixed at start.
  std::string method;
  std::string url;
  std::optional<std::string> body, user, password;
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout = netconnection::kDefaultTimeout;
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
  size_t heldPrepared = 0;     // the held bytes' room has its pages in place up to here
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
  void unpause(CURLM* m);
  // The observer is ready again (KWNetTransferObserver::resumeTransfer).
  void resume();
  // The body is complete: the observer's last word, then finished.
  void finish();

  // Body bytes are held back for a while after a delivery, so a fast download makes a
  // few large chunks, not many small ones: each delivery costs the delegate about as
  // much as the body so far (the XHR plugin sends the whole text each time). The hold
  // grows with what was delivered, 50 ms at least, 10 ms per MiB; any other event
  // sends what is held first.
  void push(Event e);

  void pushData(std::string_view bytes);

  // How long the loop may sleep before held bytes are due.
  int flushHeld();

  std::chrono::steady_clock::duration holdTime() const;

  void postLocked(std::unique_lock<std::mutex>& g);

  void fail(int code, std::string why) { push(Event{Event::Failed, {}, {}, vor::Error{code, std::move(why)}}); }

  static size_t onHeader(char* p, size_t size, size_t n, void* userdata);

  static size_t onData(char* p, size_t size, size_t n, void* userdata);

  static const vor::Json* findHeader(const vor::Json& headers, std::string_view lowerName);
  static vor::Json* findHeaderMutable(vor::Json& headers, const std::string& name);
  static std::string charsetOf(const std::string& contentType);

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
