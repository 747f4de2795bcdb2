// The browser engine of one program run: one `chromium-headless-shell` process, driven
// over the DevTools pipe (LMRDevTools), started with the first web view that loads and
// ended with the program. Each web view is a page target of it (LMRBrowserPage).
//
// A browser that ends unexpectedly fails the commands that waited for it; the next
// load starts a new one. Each browser run has a profile folder of its own in the
// temporary folder, its pages' storage bounded (LMRBrowserProfile); the first start of a
// process removes the folders killed runs left there. As root the browser's own sandbox
// cannot start, so it runs with --no-sandbox then, and only then.
//
// The browser's cookies are the core's cookie store (QXYonCookieManager) while it runs.
//
// Threads: `connect` and `shutdown` on the main thread (the thread that launches the
// browser must outlive it); the rest on any thread. Events are routed to pages on the
// connection's reader thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/web/LMRDevTools.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ThreadCheck.h"

class LMRBrowserPage;
class LMRBrowserProfile;

class LMRBrowser {
 public:
  static LMRBrowser& shared();

  // The browser program: $VORLAND_BROWSER when set, else Debian's chromium-headless-shell
  // (the program behind its command), else one found on PATH; "" when there is none. A
  // wrapper that adds --enable-features must join the program's own to it: the browser
  // keeps only the last.
  static std::string executable();

  // (connection, error): null and why when the browser cannot be had.
  using ConnectionHandler = std::function<void(std::shared_ptr<LMRDevTools> connection, const std::string& error)>;
  // Hands the running browser to `then`, starting one when there is none; never waits
  // for it. `then` runs exactly once: at once when the browser runs or cannot be
  // launched, else on another thread once the browser answered (or did not, within a
  // bounded time).
  void connect(ConnectionHandler then);
  // The running browser, or null; never starts one.
  std::shared_ptr<LMRDevTools> runningConnection() const;

  // Routes a session's events to its page until it is removed.
  void addSession(const std::string& sessionId, std::weak_ptr<LMRBrowserPage> page);
  void removeSession(const std::string& sessionId);

  // Where synchronous page calls run: one page thread, in order, never the main thread.
  vor::SerialQueue& pageQueue() { return pageQueue_; }
  // What runs on `pageQueue` checks this: VOR_CHECK_SEQUENCE(pageSequence(), ...).
  const vor::SequenceChecker& pageSequence() const { return pageSequence_; }

  // Ends the browser and removes its profile folder; the next `connection` starts anew.
  void shutdown();

  // Kills the browser process as a crash would (tests).
  void killForTesting();

 private:
  LMRBrowser() = default;
  void route(const std::string& sessionId, const std::string& method, vor::Json& params);
  bool consoleMayPass(const std::string& sessionId, int64_t contextId);
  void ended(const std::shared_ptr<LMRDevTools>& connection, const std::string& why);
  // The end of a start: the browser answered (or `error`); runs on startQueue_.
  void started(const std::shared_ptr<LMRDevTools>& connection, const std::string& error);

  mutable std::mutex mutex_;
  std::shared_ptr<LMRDevTools> connection_;
  std::unique_ptr<LMRBrowserProfile> profile_;
  // A browser launched that has not answered yet, its profile, and who waits for it.
  std::shared_ptr<LMRDevTools> starting_;
  std::unique_ptr<LMRBrowserProfile> startingProfile_;
  std::vector<ConnectionHandler> waiting_;
  std::unordered_map<std::string, std::weak_ptr<LMRBrowserPage>> sessions_;
  vor::SerialQueue pageQueue_{"vorland.page"};
  vor::SequenceChecker pageSequence_;
  // Where a start ends: carrying the core's cookies over waits on the browser.
  vor::SerialQueue startQueue_{"vorland.browser"};
};
