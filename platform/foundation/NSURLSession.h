// The platform's shared URL session, as far as fire-and-forget data tasks go: a request
// is handed over, sent over libcurl, and its response read and dropped.
//
// Network rules: only http and https; TLS peers and host names are always verified,
// against the authorities the environment names (TLSTrust.h: SSL_CERT_FILE and the
// like; tests trust their test CA that way), else the system's; nothing turns
// verification off; redirects are not followed, so a
// request's headers never reach another server; header names must be tokens and header
// values may not hold CR, LF or NUL; every transfer ends within `kTimeout`. A request
// that breaks a rule is not started (`startDataTask` answers false).
//
// Connections: one multi handle on one worker thread, so requests to one server reuse
// its connection instead of a handshake each; at most `kMaxPending` requests wait,
// later ones are dropped (counted) rather than held without bound.
//
// Order: requests to one server (scheme, host and port) are sent one at a time, in the
// order they were started, each once the one before it ended (any outcome): a server
// receives them in that order. Requests to other servers do not wait for them.
//
// Threads: every method may be called from any thread; `startDataTask` never blocks on
// the network. The worker starts with the first task; `shutdown` abandons what is in
// flight, joins the worker and leaves the session usable again (a later task starts a
// new worker). The program shuts the session down before it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct NSURLRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

class NSURLSession {
 public:
  static constexpr std::chrono::seconds kTimeout{30};
  static constexpr size_t kMaxPending = 4096;

  static NSURLSession& sharedSession();

  // Queues the request; false when it breaks a network rule (nothing is sent).
  bool startDataTask(NSURLRequest request);

  // Stops the worker (pending requests are dropped, transfers cut); safe to repeat.
  void shutdown();


  // Counters since the last reset: tasks accepted by `startDataTask`, tasks whose
  // transfer ended (any outcome), tasks dropped because too many waited, and the
  // connections the transfers opened.
  struct Counters {
    uint64_t started = 0, finished = 0, dropped = 0, connectionsOpened = 0;
  };
  Counters countersForTesting() const;
  void resetCountersForTesting();
  // Waits (real time, bounded) until every started task has ended or was dropped.
  bool waitUntilIdleForTesting(std::chrono::milliseconds limit);

 private:
  NSURLSession() = default;
  struct Impl;
  Impl& impl() const;
};
