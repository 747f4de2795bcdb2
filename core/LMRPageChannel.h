// The page channel: how pages reach the core in the program. JSON lines in, JSON lines
// out (one object per line, UTF-8).
//
// In:
//   page call     {"id": any, "webview": "app", "feature": "Cache", "action": "calculate",
//                  "args": ["cb1"], "sync": false, "await": "cb1"}
//                 "webview" defaults to the main frame; "args" is an array, or absent/null
//                 for a call without arguments; "sync" calls run on the reading thread
//                 (the page thread) and answer at once; other calls run on the main
//                 thread. "await" (a callback id or an array of them) makes the reader
//                 wait until each has been answered (at most `awaitLimit`).
//   system event  {"system": "<name>", ...}     handled by the shell (see the README)
//   world event   {"world": "<kind>", ...}      handled by what registered the kind
//   console       {"console": {"l": "warn", "m": "text"}, "webview": "app"}
//                 a page's console message, for the feature that takes them (the log
//                 plugin's "onMessage:")
//   script answer {"scriptId": n, "result": any, "error": "text"}
// Out:
//   answer        {"webview": "app", "callback": "cb1", "status": 1, "message": ...,
//                  "keepCallback": false}     ("message" left out when there is none)
//   sync result   {"id": any, "result": "<text>"}   ("result": null for no value)
//   script        {"webview": "app", "scriptId": n, "script": "<text>"}
//   notice        {"notice": "<kind>", ...}
//   error         {"id": any, "error": "<text>"}   a refused line; nothing changed
//
// Threads: `handleLine` and `serve` run on the reading thread; the sink methods may be
// called from any thread (lines are written whole, one at a time).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/LMRPageSink.h"
#include "runtime/Json.h"

class LMRPageChannel : public LMRPageSink {
 public:
  // A handler answers nothing on success or an error text. Handlers run on the main
  // thread.
  using EventHandler = std::function<std::optional<std::string>(const vor::Json& line)>;

  explicit LMRPageChannel(std::function<void(const std::string& line)> writeLine);

  void handleLine(const std::string& line);
  // `handleLine` for input text: blank lines and lines starting with "#" are skipped.
  void feedLine(const std::string& line);
  // Reads lines until the end of `in` (`feedLine`), then `settle`s.
  void serve(std::istream& in);

  void setAwaitLimit(std::chrono::milliseconds limit) { awaitLimit_ = limit; }

  // The application ended (any thread): a wait for callbacks ends at once, and
  // `feedLine` and `serve` read nothing further.
  void close();
  bool closed() const;

  // LMRPageSink
  void deliverAnswer(const LMRPageAnswer& answer) override;
  void evaluateScript(const std::string& webview, uint64_t scriptId, const std::string& script) override;
  void notice(const vor::Json& line) override;

  // The shell's system events and the simulated world's events, by name / kind.
  static void setSystemEventHandler(EventHandler handler);
  static void registerWorldEvent(const std::string& kind, EventHandler handler);

  // Waits for work started by earlier lines: the core's background runner, the global
  // queues and the main loop, each until idle (bounded by `limit` in total, also when
  // the main loop no longer runs).
  static void settle(std::chrono::milliseconds limit);

 private:
  void write(const vor::Json& line);
  void error(const vor::Json* id, const std::string& text);
  void pageCall(const vor::Json& line);
  void runOnMain(const vor::Json& line, const EventHandler& handler);
  void awaitCallbacks(const vor::Json& awaited);

  std::function<void(const std::string&)> writeLine_;
  std::mutex writeMutex_;
  mutable std::mutex answeredMutex_;
  std::condition_variable answeredCv_;
  std::multiset<std::string> answered_;
  bool closed_ = false;
  std::chrono::milliseconds awaitLimit_{10000};
};
