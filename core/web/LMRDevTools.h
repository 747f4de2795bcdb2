// A client of a browser's DevTools protocol over a pipe: JSON messages separated by NUL
// bytes, written to the browser's descriptor 3 and read from its descriptor 4. No
// network port is opened.
//
// `launch` starts the browser as a child of this process: in our process group, killed
// when the thread that launched it ends (launch from a thread that lives as long as the
// browser should: the main thread), and cut off from our standard input and output
// (those carry the page channel). The browser ends when the client is destroyed or the
// pipe closes, so it never outlives us, also on a crash of ours.
//
// Commands: `send` numbers a command, matches its answer and completes it exactly once:
// with the result, with the browser's error, when its time limit passes, when its
// session is given up (`failSession`), or when the browser ends. Nothing waits without a
// limit.
//
// Threads: one reader thread reads, parses and dispatches. Completions and the event
// handler run on it, so they must not block on a command (`call` from the reader thread
// would wait for itself: it fails at once); those `failSession` completes run on its
// caller's thread. `send`, `call` and `close` may be called from any other thread,
// `failSession` from any thread. Handlers are set before `start`.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "runtime/Json.h"

class LMRDevTools {
 public:
  // (result, error): the error is empty on success.
  using Completion = std::function<void(vor::Json result, const std::string& error)>;
  using EventHandler = std::function<void(const std::string& sessionId, const std::string& method, vor::Json& params)>;
  using EndHandler = std::function<void(const std::string& why)>;

  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};
  // The error of a command not answered within `timeout`: it names the command and the
  // time waited.
  static std::string lateError(const std::string& method, std::chrono::milliseconds timeout);
  // A message from the browser larger than this ends the connection (screenshots of a
  // large page are the biggest legitimate ones).
  static constexpr size_t kMaxMessageBytes = size_t{256} << 20;
  // A page's console message (or uncaught exception) larger than this is neither held
  // nor parsed: the reader skips to its end and hands on a short
  // "Runtime.consoleAPICalled" warning that says how many bytes were dropped. One
  // 100 MB console.log in any frame stalled every web view for half a minute.
  static constexpr size_t kMaxConsoleEventBytes = size_t{1} << 20;

  // Starts `executable` with `args` and the pipe; nothing and `error` when it cannot.
  static std::unique_ptr<LMRDevTools> launch(const std::string& executable, const std::vector<std::string>& args,
                                             std::string& error);
  // Over descriptors this object now owns: it writes to `writeFd` and reads `readFd`
  // (tests play the browser on the other ends). `pid`, when given, is this connection's
  // child: killed on close, reaped here, and signalled by no one else (`terminate`).
  LMRDevTools(int writeFd, int readFd, pid_t pid = -1);
  ~LMRDevTools();
  LMRDevTools(const LMRDevTools&) = delete;
  LMRDevTools& operator=(const LMRDevTools&) = delete;

  void setEventHandler(EventHandler handler) { onEvent_ = std::move(handler); }
  // Whether a console event or uncaught exception of the document `contextId` of
  // `sessionId` is wanted: asked on the reader thread before the message is parsed, with
  // what its last bytes tell (0 and "" when they do not); one not wanted is dropped
  // unread. Set before `start`.
  using ConsoleFilter = std::function<bool(const std::string& sessionId, int64_t contextId)>;
  void setConsoleFilter(ConsoleFilter filter) { consoleFilter_ = std::move(filter); }
  // The document a console event or exception came from, from the message's text alone
  // (0 when it does not say).
  static int64_t consoleContextOf(std::string_view message);
  void setEndHandler(EndHandler handler) { onEnd_ = std::move(handler); }
  void start();

  // Sends a command to the browser (empty `sessionId`) or to a session. The completion
  // runs on the reader thread, or at once on the calling thread when the browser has
  // already ended. Returns the command's number.
  uint64_t send(const std::string& method, vor::Json params, const std::string& sessionId = {},
                Completion completion = nullptr, std::chrono::milliseconds timeout = kDefaultTimeout);
  // `send` and wait for its completion.
  std::pair<vor::Json, std::string> call(const std::string& method, vor::Json params, const std::string& sessionId = {},
                                         std::chrono::milliseconds timeout = kDefaultTimeout);

  // Completes every command of `sessionId` still waiting for its answer with `why`, at
  // once on this thread (a session whose page went away may never be answered); an
  // answer that comes later is dropped. Call it without holding a lock the completions
  // take.
  void failSession(const std::string& sessionId, const std::string& why);

  // Whether the browser is still connected.
  bool alive() const { return alive_.load(); }
  // The child's pid while it has not been reaped; -1 after (or with no child). For
  // reports only: a pid read here may be reaped and reused at once, so signal the child
  // through `terminate`, never by this number.
  pid_t pid() const {
    vor::MutexLock g(childMutex_);
    return child_;
  }
  // Kills the child (SIGKILL) if it has not been reaped: under the lock that its reaping
  // takes, so the signal can only reach this connection's own child, never a pid
  // reused by another process, nor -1 (every process). The reader then sees it end.
  // Any thread; does not wait.
  void terminate();
  bool onReaderThread() const { return std::this_thread::get_id() == reader_.get_id(); }

  // Ends the connection: pending commands complete with an error, the browser is asked
  // to close and killed if it lingers, the reader stops. Idempotent.
  void close();

 private:
  struct Pending {
    Completion completion;
    std::chrono::steady_clock::time_point deadline;
    std::string method;
    std::chrono::milliseconds timeout;
    std::string sessionId;
  };

  void readLoop();
  // Reaps the child if it has ended (waitpid WNOHANG); true when it had.
  bool reapIfEnded();
  void dispatch(std::string_view message);
  // Tells the event handler that a console event of `bytes` bytes was skipped.
  void dropConsoleEvent(size_t bytes, const std::string& sessionId);
  void expire(std::chrono::steady_clock::time_point now);
  // Completes every pending command with `why` and tells the end handler (once).
  void end(const std::string& why);
  bool writeAll(const std::string& bytes);

  // Locks: writeMutex_ keeps each message whole on the pipe; mutex_ guards the commands
  // in flight. Neither is held while a completion or a handler runs, nor while the other
  // is taken.
  vor::Mutex writeMutex_;
  int writeFd_ VOR_GUARDED_BY(writeMutex_);
  int readFd_;                // reader thread only
  int wakeFd_[2] = {-1, -1};  // fixed: wakes the reader for a new deadline or for close
  // The child: reaped (waitpid) and signalled only under childMutex_, so a pid held
  // there is never one the kernel has handed to another process. Taken alone.
  mutable vor::Mutex childMutex_;
  pid_t child_ VOR_GUARDED_BY(childMutex_);
  std::thread reader_;  // started by `start`, joined by `close`
  std::atomic<bool> alive_{true};
  std::atomic<bool> closing_{false};
  vor::Mutex mutex_;
  std::map<uint64_t, Pending> pending_ VOR_GUARDED_BY(mutex_);
  // When the reader's wait ends at the latest.
  std::chrono::steady_clock::time_point readerWakesAt_ VOR_GUARDED_BY(mutex_) =
      std::chrono::steady_clock::time_point::max();
  uint64_t nextId_ VOR_GUARDED_BY(mutex_) = 1;
  bool ended_ VOR_GUARDED_BY(mutex_) = false;
  // Set before `start`, then read on the reader thread only.
  EventHandler onEvent_;
  ConsoleFilter consoleFilter_;
  EndHandler onEnd_;
};
