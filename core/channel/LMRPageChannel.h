// The page channel: how pages reach the core in the program. JSON lines in, JSON lines
// out (one object per line, UTF-8).
//
// In:
//   page call     {"id": any, "webview": "app", "feature": "Cache", "action": "calculate",
//                  "args": ["cb1"], "sync": false, "await": "cb1"}
//                 "webview" defaults to the main frame; "args" is an array, or absent/null
//                 for a call without arguments. An asynchronous action (one that returns
//                 nothing) runs on the main thread, also when the line says "sync": such
//                 a line is answered {"id", "result": null} once the action has run there
//                 (the reader does not wait for it). A synchronous action called with
//                 "sync" runs on the reading thread (the page thread) and answers its
//                 bytes. "await" (a callback id or an array of them) makes the reader
//                 wait until each has been answered, at most `awaitLimit` for the whole
//                 line; not for a refused line, after `close`, or once the input has
//                 ended with nothing left to read.
//   module call   {"id": any, "page": "p1", "module": "<class>", "method": "start",
//                  "args": [...]}  a natively rendered page's module call (LMRNativeModule.h),
//                 run on the main thread; answers come with "webview": the page id
//   system event  {"system": "<name>", ...}     handled by the shell (docs/page-channel.md)
//   world event   {"world": "<kind>", ...}      handled by what registered the kind
//                 (both on the main thread; the next line is read once it was handled).
//                 A kind registered with a `Readiness` drives something that may not be
//                 on screen yet (a dialog the page is about to show): the line waits for
//                 it, at most `awaitLimit` (same exceptions as "await"), and then runs,
//                 or is answered {"id", "notice": "timeout", "world": kind, "waited":
//                 what} without running.
//   console       {"console": {"l": "warn", "m": "text"}, "webview": "app"}
//                 a page's console message, for the feature that takes them (the log
//                 plugin's "onMessage:", which pages cannot call as an action)
//   script answer {"scriptId": n, "result": any, "error": "text"}
// Out:
//   answer        {"webview": "app", "callback": "cb1", "status": 1, "message": ...,
//                  "keepCallback": false}     ("message" left out when there is none)
//   sync result   {"id": any, "result": "<text>"}   ("result": null for no value)
//   script        {"webview": "app", "scriptId": n, "script": "<text>"}
//   notice        {"notice": "<kind>", ...}   ("timeout" for an await or a wait that ran
//                 out, `timeoutCount` counts them; "not run" for a line that would wait
//                 once one ran out, setStopsWaitingAfterTimeout)
//   error         {"id": any, "error": "<text>"}   a refused line; nothing changed
//                 (`refusedLineCount` counts them)
//
// Order: each line's own output (its refusal, its synchronous result, its timeout
// notices) is written in input order whichever thread decides it, with the line's "id"
// when the line has one that could be read (also for a line that is not JSON or is too
// long, when "id" comes early), else with "line": its number in the input (counted from
// 1, blank and comment lines included; input fed with `handleLine` has none). Answers
// to callbacks come whenever the plugin answers. A page call's own refused arguments
// name it the same way ("line 7, id 3", KXMethod::caller).
//
// Page errors (LMRPageSink::pageError) are written to standard error, "vorland:
// [<web view>] <text>", unless pages' diagnostics are off (LMRWebEngine::pageDiagnostics,
// the program's --quiet), and counted either way (`pageErrorCount`) when the page is the
// application's own (LMRPageError::ownPage).
//
// Limits: a line is at most `kMaxLineBytes` (a longer one is refused and skipped to its
// newline without being held) and holds at most `kMaxLineValues` JSON values, so a
// parsed line costs a bounded multiple of the cap. At most `kMaxLinesInFlight` lines
// and `kMaxBytesInFlight` of their text wait for the main thread; the reader waits for
// room, so memory stays flat however fast input comes. Of the callback ids answered
// while no line awaited them, the last `kMaxRememberedAnswers` are kept for a later
// line's await.
//
// Threads: one page thread at a time calls `handleLine`, `feedLine`, `feedText`,
// `finishText`, `serve` and `serveInput`; `pushInput` and `endInput` come from one input
// thread. The sink methods, `close` and `closed` may be called from any thread (lines
// are written whole, one at a time). Called on the main thread itself (tests), nothing
// waits for the main thread: the work is queued and runs when the loop runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/LMRCallDispatcher.h"
#include "core/base/LMRPageSink.h"
#include "platform/foundation/ThreadCheck.h"
#include "runtime/Json.h"

class LMRPageChannel : public LMRPageSink, public std::enable_shared_from_this<LMRPageChannel> {
 public:
  // A handler answers nothing on success or an error text. Handlers run on the main
  // thread.
  using EventHandler = std::function<std::optional<std::string>(const vor::Json& line)>;
  // Whether a world line can act now (main thread): nothing when it can, else what it
  // waits for ("a dialog").
  using Readiness = std::function<std::optional<std::string>(const vor::Json& line)>;

  // A line is one call at most: the limits every source of page calls keeps.
  static constexpr size_t kMaxLineBytes = LMRCallDispatcher::kMaxCallBytes;
  static constexpr size_t kMaxLineValues = LMRCallDispatcher::kMaxCallValues;
  static constexpr size_t kMaxLinesInFlight = 1024;
  static constexpr size_t kMaxBytesInFlight = size_t{64} << 20;
  static constexpr size_t kMaxRememberedAnswers = 4096;
  // Input pushed but not yet taken by the page thread.
  static constexpr size_t kMaxReadAhead = size_t{1} << 20;

  // `writeLine` writes one line. With `flush`, it may buffer: the channel flushes lines
  // written on the main thread once the work the loop held when they were written has
  // run, the page thread's own lines before it waits for anything or runs out of input
  // at hand, and others at once (so fast input costs no write per line, and nothing
  // stays buffered while the peer may be waiting for it). A main loop that stops leaves
  // the last flush to whoever ends the program.
  // `writeParts`, when given, writes a line given in parts (a large answer's own keys
  // and its text, itself in parts when the plugin shares it, its middle escaped a piece
  // at a time), over one or more calls, the last with `lineEnds`; so the line is never
  // copied whole to be written.
  using Parts = std::span<const std::string_view>;
  explicit LMRPageChannel(std::function<void(const std::string& line)> writeLine,
                          std::function<void()> flush = nullptr,
                          std::function<void(Parts parts, bool lineEnds)> writeParts = nullptr);

  // One line without its newline.
  void handleLine(std::string_view line);
  // `handleLine` for input text: blank lines and lines starting with "#" are skipped.
  void feedLine(std::string_view line);
  // Input text in pieces of any size: each line is fed as its newline arrives (linear
  // time); `finishText` feeds a last line without one.
  void feedText(std::string_view text);
  void finishText();
  // Reads `in` to its end (`feedText`), then `settle`s (`kEndOfInputWorkLimit`).
  void serve(std::istream& in);

  // Input read on its own thread: `pushInput` hands over bytes as read (blocks while
  // `kMaxReadAhead` bytes wait, until `close`), `endInput` says the input ended.
  // `serveInput` (page thread) feeds what was pushed until the input ended, then
  // `settle`s; it returns at once on `close`.
  void pushInput(std::string_view bytes);
  void endInput();
  void serveInput();

  void setAwaitLimit(std::chrono::milliseconds limit) { awaitLimit_ = limit; }
  // The wait for work at the input's end (`kEndOfInputWorkLimit` unless set). Before
  // input is served.
  void setEndOfInputWorkLimit(std::chrono::milliseconds limit) { endOfInputWorkLimit_ = limit; }
  // Input that is a script rather than a peer ends at once, yet its awaits are meant:
  // they then wait to their limit also after the input ended. Before input is served.
  void setAwaitsOutliveInput(bool outlive) { awaitsOutliveInput_ = outlive; }
  // What the input's end also waits for before the work settles, something no line
  // started (the launch page's load): `pending` (main thread) names what is still under
  // way, or nothing. Asked until it answers nothing, at most `awaitLimit`; what is still
  // under way then is said on standard error and counted as a timeout. Before input is
  // served.
  void setInputEndWaitsFor(std::function<std::optional<std::string>()> pending) { endWaitsFor_ = std::move(pending); }
  // Once a wait has run out the run's outcome is decided: a later line that would wait
  // (an await not answered yet, a world line whose overlay is not there) is not run and
  // is answered {"id", "notice": "not run", "waits for": what} at once, so a broken
  // script ends within about one await limit. Before input is served.
  void setStopsWaitingAfterTimeout(bool stops) { stopsWaitingAfterTimeout_ = stops; }

  // The application ended (any thread): waits for callbacks, for room and for
  // `settle` end at once, and nothing further is read or handled.
  void close();
  bool closed() const;

  // Waits for work started by earlier lines: the core's background runner, the global
  // queues, the network transfers and the main loop, each until idle (bounded by
  // `limit` in total, and ending at `close`, so a main loop that stopped never holds
  // it). True when all went idle.
  bool settle(std::chrono::milliseconds limit);

  // At the input's end, work earlier lines started (an unpack, a copy, a download) has
  // this long to finish and answer: a phone gives an application about half a minute
  // to finish its work once it leaves the screen. Work still running then is cut
  // (LMRCore::setWorkCut; transfers fail, KWNetConnection::cutAll) and has
  // `kCutWorkGrace` more to take back what it wrote and answer.
  static constexpr std::chrono::seconds kEndOfInputWorkLimit{30};
  static constexpr std::chrono::seconds kCutWorkGrace{5};

  // How many answered ids are remembered for a later line now.
  size_t rememberedCountForTesting() const;

  // LMRPageSink
  void deliverAnswer(const LMRPageAnswer& answer) override;
  void evaluateScript(const std::string& webview, uint64_t scriptId, const std::string& script) override;
  void notice(const vor::Json& line) override;
  void pageError(const LMRPageError& error) override;
  // The application the channel's calls go to: the one that made it its sink. Any thread.
  void serveApplication(LMRAppContext* app) override;

  // An event handler (main thread) whose answer needs something that does not come at
  // once (the browser's picture of a page) takes the answer with `deferAnswer` and
  // returns; what it returns is then ignored. The line stays in flight until the answer
  // is given (once, any thread: nothing on success or an error text) or dropped: its
  // output keeps its place and the next line waits for it, the main thread does not.
  // Empty outside a handler.
  using Answer = std::function<void(std::optional<std::string> error)>;
  static Answer deferAnswer();

  // The shell's system events and the simulated world's events, by name / kind.
  static void setSystemEventHandler(EventHandler handler);
  static void registerWorldEvent(const std::string& kind, EventHandler handler, Readiness ready = nullptr);
  // The usual readiness: ready when `shown()`; else the line waits for `what` only when
  // `handler` (which, with nothing shown, only checks the line) refuses it with
  // `absent`, so a malformed line is refused at once rather than after the wait.
  static Readiness waitsFor(std::function<bool()> shown, EventHandler handler, std::string absent, std::string what);
  // The kinds registered, sorted.
  static std::vector<std::string> worldEventKinds();

  // Awaits and world-line waits that ran out so far (any thread), and the first of them
  // said in words ("" for none).
  size_t timeoutCount() const;
  std::string firstTimeout() const;
  // Page errors heard so far (any thread), and the first of them ("" for none).
  size_t pageErrorCount() const;
  std::string firstPageError() const;
  // Lines refused so far ({"error"} lines; any thread), and the first of them in words.
  size_t refusedLineCount() const;
  std::string firstRefusal() const;
  // Lines not run because an earlier wait ran out (setStopsWaitingAfterTimeout).
  size_t notRunLineCount() const;

 private:
  // The application served, or null when none runs (any more).
  rt::Ref<LMRAppContext> application() const;

  // What became of a line whose work runs on the main thread.
  struct LineFate {
    bool refused = false;
  };

  // Locks: writeMutex_ guards flushDeferred_, mainFlushPosted_ and whole lines; mutex_ every field not marked
  // otherwise. No path holds both (each is let go before the other is taken), so there is no lock order.

  // A line's parsing and routing (LMRPageChannel.cpp).
  void refuse(const vor::Json* id, const std::string& text);
  // The start of a line's own output: {"id"} when it has one, else {"line"} when its
  // number is known (0: not).
  static vor::Json outputOf(const vor::Json* id, size_t lineNumber);
  // What a page call names its line by (KXMethod::caller).
  static std::string callerOf(const vor::Json* id, size_t lineNumber);
  size_t lineNumber_ = 0;  // page thread only: the number of the line being handled, or 0
  size_t linesRead_ = 0;   // page thread only: input lines read through `feedText`
  // One page thread and one input thread at a time, checked for each call's scope.
  vor::SequenceChecker pageSequence_;
  vor::SequenceChecker inputSequence_;

  // Line reading and limits (+Input.cpp).
  void refuseLongLine(std::string_view start);
  // The wait at the input's end: `endWaitsFor_`, then `kEndOfInputWorkLimit`, then the cut.
  void settleAtEnd();
  void waitForInputEndWork();
  std::function<std::optional<std::string>()> endWaitsFor_;  // set before input is served
  std::deque<std::string> inbox_;
  size_t inboxBytes_ = 0;
  bool inputEnded_ = false;
  std::string partial_;     // page thread only: the line read so far
  bool skipping_ = false;   // page thread only: the rest of a line over the cap
  std::string_view unfed_;  // page thread only: the text after the line being handled

  // Page calls (+Calls.cpp).
  void pageCall(vor::Json& line, size_t bytes);

  // System and world events, console lines, script answers, module lines (+Events.cpp).
  void systemEvent(const vor::Json& line, size_t bytes);
  void worldEvent(const vor::Json& line, size_t bytes);
  void moduleLine(const vor::Json& line, size_t bytes);
  void consoleLine(vor::Json& line, size_t bytes);
  void scriptAnswer(const vor::Json& line);
  void dispatchEvent(const vor::Json& line, const EventHandler& handler, size_t bytes);
  struct Deferral;
  static thread_local Deferral* tDeferral;
  // Waits (page thread) until `ready` finds the line can act; false when it ran out.
  bool waitUntilReady(const vor::Json& line, const Readiness& ready);

  // Awaits (+Awaits.cpp).
  // Registers the ids before the line's work starts, so that no answer is missed.
  void expectAnswers(const std::vector<std::string>& ids);
  // The outcome is decided and a line awaiting `ids` would wait for one of them.
  bool awaitWouldWait(const std::vector<std::string>& ids);
  void awaitAnswers(const std::vector<std::string>& ids, const std::shared_ptr<LineFate>& fate, const vor::Json* id);
  // An answer was written: wakes the line awaiting it, or remembers it for a later one.
  void noteAnswer(const std::string& callbackId);
  void remember(const std::string& callbackId);
  // The input has ended and nothing of it is left to feed (caller holds mutex_).
  bool inputDone() const;
  std::chrono::milliseconds awaitLimit_{10000};  // set before input is served
  std::chrono::milliseconds endOfInputWorkLimit_{kEndOfInputWorkLimit};  // the same
  bool awaitsOutliveInput_ = false;              // set before input is served
  bool stopsWaitingAfterTimeout_ = false;        // the same
  // A wait ran out and later lines do not wait (caller holds mutex_).
  bool outcomeDecided() const { return stopsWaitingAfterTimeout_ && timeouts_ > 0; }
  // Answers a line that would wait, once the outcome is decided, without running it.
  void notRun(const vor::Json* id, const std::string& waitsFor);
  size_t notRunLines_ = 0;
  // Ids the current line awaits -> answered yet.
  std::unordered_map<std::string, bool> awaited_;
  // Answered ids nobody awaited yet, oldest first.
  std::list<std::string> remembered_;
  std::unordered_map<std::string, std::list<std::string>::iterator> rememberedIndex_;
  size_t timeouts_ = 0;
  std::string firstTimeout_;
  // Counts a wait that ran out (caller holds mutex_).
  void noteTimeout(size_t count, const std::string& what);
  std::atomic<size_t> pageErrors_{0};
  mutable std::mutex pageErrorMutex_;
  std::string firstPageError_;  // guarded by pageErrorMutex_
  std::atomic<size_t> refusedLines_{0};
  std::string firstRefusal_;  // guarded by pageErrorMutex_

  // Ordered output and the main-thread queue (+Output.cpp).
  // `deferFlush`: a page-thread line while more input is at hand.
  void write(const vor::Json& line, bool deferFlush = false);
  // One line already made as JSON text.
  void writeText(const std::string& text, bool deferFlush = false);
  void flushDeferred();
  // A line of the input order decided here: written now when no earlier line waits for
  // the main thread, else queued behind it.
  void reply(vor::Json line);
  // Queues main-thread work for a line costing `bytes`, after waiting for room.
  void post(size_t bytes, std::function<void()> work);
  // `post`, where the line stays in flight while anyone holds what `work` is given.
  void postHeld(size_t bytes, std::function<void(const std::shared_ptr<void>& inFlight)> work);
  // Waits until no line's work waits for the main thread.
  void waitForMainToCatchUp();
  // Whether a reader that found no room may go on: half the bound has drained (caller
  // holds mutex_).
  bool roomAfterDrain(size_t cost) const;
  // One line of parts: written as they are where a write may wait (not the main
  // thread), joined otherwise.
  void writeParts(Parts parts);
  // An answer's line whose text is shared (LMRSharedText): `head`, `rest` (the text's
  // head after its brace), the middle as it is to be written, the tail.
  void writeShared(std::string_view head, std::string_view rest, const LMRSharedText& text);
  std::function<void(const std::string&)> writeLine_;  // set at construction
  std::function<void(Parts, bool)> writeParts_;              // set at construction
  std::function<void()> flush_;                         // set at construction
  // writeMutex_ is taken before the main loop's own lock (a flush is posted under it).
  std::mutex writeMutex_;
  bool flushDeferred_ = false;
  bool mainFlushPosted_ = false;
  // The main thread never waits for another thread's write (a large answer to a slow
  // reader): it leaves its lines here and the writer writes them after its own, before
  // it lets writeMutex_ go. pendingMutex_ is taken before writeMutex_ is tried, and
  // while a writer lets it go.
  void releaseWrite(std::unique_lock<std::mutex>& write);
  std::mutex pendingMutex_;
  std::deque<std::string> pendingLines_;
  bool pendingFlush_ = false;
  size_t linesInFlight_ = 0;
  size_t bytesInFlight_ = 0;
  bool waitingForRoom_ = false;

  // Shared by every job: the lock, its wake-ups, and the end.
  mutable std::mutex mutex_;
  // The application owns the channel as its sink, so it is held weakly.
  mutable std::mutex appMutex_;
  rt::WeakRef<LMRAppContext> app_;  // guarded by appMutex_
  std::condition_variable cv_;
  bool closed_ = false;
};
