// One web view's page in the browser (LMRBrowser): a page target with a flattened
// session, driven for its LMRWebEngine.
//
// Its jobs, each in its own file: the target's life cycle and the engine's commands
// (LMRBrowserPage.cpp), the session's events by name (+Session.cpp), the page's calls
// (+Calls.cpp), answers to the page (+Answers.cpp), request interception
// (+Requests.cpp); who may call is LMRCallerPolicy, the page object LMRPageObject.js.
//
// Page API: before a document's own scripts run, every document of the target gets the
// core's page object `quib` (pageAPIScript; docs/web-views.md documents it):
//   quib.exec(feature, action, args)     asynchronous; calls made in one task travel
//                                        together through the binding `__quibPost`
//   quib.execSync(feature, action, args) the synchronous result, through a prompt
//                                        dialog the core answers
//   quib.callback(id, status, message, keep)  where answers arrive
// Only pages of the application may call (LMRCallerPolicy): every call is judged by the
// URL of the frame that made it, as the browser reports it, and its origin, and carries
// the verdict to the dispatcher; a refused call changes nothing. An answer to a callback id
// the page object made goes to the document that made the call (each document makes its
// own ids), and is dropped once that document is gone; answers to other ids go to the
// main frame's current document; each only while that document may call.
//
// Requests: the browser pauses the page's documents and every `file:` request from the
// session's start, and every request once the web view has resource rules
// (LMRRequestRules; Fetch domain); each is decided as it arrives, on the reader thread, so
// none stays paused: continued, or failed when refused. A `file:` request of any frame,
// the core's loads included, goes on only where the application may read
// (LMRCallerPolicy::mayReadFile, the features' read gate, over the application's
// readable roots as resolved at `open`); a refused frame is logged. Frames the browser
// runs in other processes (site isolation: other sites, error pages) are targets of
// their own: each is attached as it is made (Target.setAutoAttach, on theirs too), and
// held before it runs anything until its requests are paused the same way; one whose
// pausing the browser refuses stays held, said on standard error. (The browser holds the
// page's dedicated workers the same way; they run at once: what they load is their
// frame's, paused there. A target of any other kind, a service or shared worker, a
// prerendered or fenced page or a kind a later browser adds, is never run, and said.)
// Interception fails closed: a page whose pausing the browser refuses does not open (or,
// once open, is closed, as a crashed page is); so is an open page one of whose frames
// does not take a change of its pausing (the web view's resource rules), or to which a
// target of another kind is attached already running.
// A navigation
// of the main frame that the page started (a link, a script, a form, a redirect of
// one; also any main-frame document while no load of the core's is on its way) is
// decided by the navigation rules, then by `pageMayNavigate`; a refused one is aborted,
// so the page stays, and one the navigation rules refused is reported to the frame
// (`reportOverrideUrlLoading`). Windows a page opens are refused by the browser (none
// would be a web view of the core's). Everything else but the core's
// own loads is decided by the resource rules and fails "blocked by client" when
// refused. A load of the core's with extra headers: its request is continued with the headers added, and so is each redirect of it while it
// stays on the address's origin; a redirect to another origin goes on without them, and
// so does the rest of that load.
//
// Served documents: a text the core shows at an http(s) or file address is that
// address's document without the address being fetched: the core navigates there and
// answers the main frame's document request with the text (Fetch.fulfillRequest, as
// 200 with the text's MIME type and UTF-8). Its relative links, images and scripts
// resolve against the address, and the document may call where a page at that address
// may. The last few texts served stay known by address, so a reload or a move through
// the history back to one of them is served the same text again.
//
// Threads: the commands (`open` ... `capturePNG`) on the main thread, none of them waits
// on the browser; `deliverAnswer`
// on any thread; `handleEvent` and `browserEnded` on the browser's reader thread.
// Results reach the engine on the main thread. Asynchronous calls run on the main
// thread, synchronous ones on the browser's page thread (LMRBrowser::pageQueue).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/web/LMRCallerPolicy.h"
#include "core/web/LMRDevTools.h"
#include "core/web/LMRLargeAnswer.h"
#include "core/base/LMRPageSink.h"
#include "core/web/LMRRequestRules.h"
#include "core/web/LMRWebEngine.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class LMRHostApp;
class LMRWebEngine;
struct LMRCaller;

class LMRBrowserPage : public std::enable_shared_from_this<LMRBrowserPage> {
 public:
  // Who may call.
  using Rules = LMRCallerPolicy::Rules;
  using EvalCompletion = std::function<void(vor::Json result, std::optional<std::string> error)>;

  // How long a load may take before it fails.
  static constexpr std::chrono::milliseconds kLoadTimeout{30000};
  // How long each step of setting a page up may take (making, attaching and preparing
  // the target): no user waits on a single call there, and a loaded machine's browser
  // is slow to make a page, so set-up gets far longer than a page call's command.
  static constexpr std::chrono::milliseconds kSetUpTimeout{60000};
  // How long the browser may take for a page's picture: it answers once the page has
  // drawn a frame, so a page busy in a long script, or a browser sharing a loaded machine
  // with dozens of renderers, takes far longer than a command; nothing waits on it
  // meanwhile (the picture is asked without waiting).
  static constexpr std::chrono::milliseconds kPictureTimeout{60000};

  explicit LMRBrowserPage(LMRWebEngine* engine);
  ~LMRBrowserPage();

  // The page API, injected into every document before its scripts.
  static std::string pageAPIScript(const Rules& rules);

  // Creates the target when there is none (or the browser ended), starting the browser
  // if need be, and goes on at once: the commands given meanwhile wait for the page and
  // then follow in order. When it cannot be opened they fail with why (a load's failure
  // names it), and so does a load of a page closed before it opened.
  // `app`: the application the page's calls go to (held weakly; null: none runs).
  void open(const std::string& frameID, Rules rules, rt::Ref<LMRHostApp> app = nullptr);
  // Open, or on its way to be.
  bool isOpen() const;

  // Loads; the engine hears `pageFinishedLoading(generation, ...)`. `headers` go with
  // the load's request (see Requests).
  void navigate(const std::string& url, uint64_t generation, const LMRLoadHeaders& headers = {});
  // `html` (UTF-8 text of `mimeType`) as the main frame's document at `baseURL`: at
  // "about:blank" written into a blank page (as HTML; such a page may call), at an
  // http(s) or file address navigated to there with the browser's request answered with
  // the text (see Served documents).
  void loadHTML(const std::string& html, const std::string& baseURL, const std::string& mimeType,
                uint64_t generation);
  void reload(uint64_t generation);
  void stop();
  // Moves through the session history by `offset` entries.
  void goToOffset(int offset, uint64_t generation);
  void evaluate(const std::string& script, EvalCompletion completion);
  // The visible page's size in points and the screen's scale.
  void setViewport(double width, double height, double scale);
  void setUserAgent(const std::string& userAgent);
  // The rules the page's requests are decided by from now on (see Requests above).
  // Called after every `open` (before the first load) and at each change.
  void setRequestRules(LMRRequestRules navigation, LMRRequestRules resources);
  // What the frame adds to its documents, in place of what it added before: the style
  // sheets are adopted by the main frame's document shown (those given before are
  // dropped) and by every later one as it starts; each preload script runs in every
  // later main-frame document before its own scripts, after the page object, as one
  // block of the document's top-level scope (its var and function declarations are the
  // page's globals; let, const and class stay inside it). Frames inside the page get
  // neither: a third party's frame is not the application's. Called after every `open`.
  void setPageAdditions(const LMRPageAdditions& additions);
  // A PNG of the page as shown, or nothing when it cannot be taken (the page closed,
  // the browser ended or did not answer in time): `then` runs once, on the main thread.
  void capturePNG(std::function<void(std::optional<std::string> png)> then);
  void close();

  void deliverAnswer(const LMRPageAnswer& answer);
  // A smaller bound on callback ids waiting (kMaxCallbackOwners) for tests; 0 restores it.
  static void setMaxCallbackOwnersForTesting(size_t bound);
  // Another time limit for pictures (kPictureTimeout) for tests; 0 restores it.
  static void setPictureTimeoutForTesting(std::chrono::milliseconds timeout);
  // Asks the browser to pause requests in a way it refuses (tests of failing closed).
  static void setRefusedPausingForTesting(bool refused);

  // An event of the page's session, or of one of its frames' sessions in other processes
  // (`sessionId`: the session the browser sent it on).
  void handleEvent(const std::string& sessionId, const std::string& method, vor::Json& params);
  // Whether the console of the document `contextId` is carried: only documents that
  // may call have one (any thread).
  bool consoleMayPass(int64_t contextId) const;
  // The page's browser (`connection`) or its target ended; nothing when the page has
  // moved on to another since.
  void browserEnded(const std::string& why, const LMRDevTools* connection);

 private:
  struct FrameState {
    std::string url;
    bool main = false;
  };

  std::shared_ptr<LMRDevTools> connection() const;
  std::string session() const;
  // The steps of an open (`attempt` names it: a later open or a close makes it stale).
  void createTarget(const std::shared_ptr<LMRDevTools>& conn, uint64_t attempt);
  void attached(const std::shared_ptr<LMRDevTools>& conn, uint64_t attempt, const std::string& targetId,
                const std::string& sessionId);
  void opened(uint64_t attempt);
  void openFailed(uint64_t attempt, const std::string& why);
  // A command that waits for the page to open.
  struct Waiting {
    std::string method;
    vor::Json params;
    LMRDevTools::Completion completion;
    std::chrono::milliseconds timeout;
  };
  // Fails the commands that waited for a page that will not open.
  static void failWaiting(std::vector<Waiting> waiting, const std::string& why);
  // Sends on this page's session; a closed page completes at once with an error.
  void command(const std::string& method, vor::Json params, LMRDevTools::Completion completion = nullptr,
               std::chrono::milliseconds timeout = LMRDevTools::kDefaultTimeout);
  // The session's events, one handler each (handleEvent's table); on the reader thread.
  void onBindingCalled(vor::Json& params);
  void onDialogOpening(vor::Json& params);
  void onContextCreated(vor::Json& params);
  void onContextDestroyed(vor::Json& params);
  void onContextsCleared(vor::Json& params);
  void onFrameNavigated(vor::Json& params);
  void onNavigatedWithinDocument(vor::Json& params);
  void onFrameDetached(vor::Json& params);
  void onFrameRequestedNavigation(vor::Json& params);
  // Fetch.requestPaused: continues or fails the request at once, on the session
  // (`session`) it was paused on.
  void onRequestPaused(vor::Json& params);
  void decideRequest(const std::string& session, vor::Json& params);
  // A frame in another process, attached to the page's session or to a frame's
  // (Target.attachedToTarget): its requests are paused, its own frames attached, then
  // it runs.
  void onAttachedToTarget(vor::Json& params);
  // Sends on the page's session (as `command`) or on one of its frames'.
  void commandOn(const std::string& session, const std::string& method, vor::Json params,
                 LMRDevTools::Completion completion = nullptr);
  // The open page's requests cannot be checked (`why`: the browser refused its pausing,
  // or a frame's, or a target of it runs outside the checks): the page is closed, as a
  // crashed one is.
  void interceptionFailed(const std::string& why);
  void onFrameStartedNavigating(vor::Json& params);
  void onFrameStartedLoading(vor::Json& params);
  void onDomContentEventFired(vor::Json& params);
  void onLoadEventFired(vor::Json& params);
  // The main frame stopped loading: a load that brought no load event then (its
  // navigation turned into a download the browser does not show, or was aborted) ends
  // as one that failed, rather than leave the engine loading for good.
  void onFrameStoppedLoading(vor::Json& params);
  void onConsoleAPICalled(vor::Json& params);
  // The browser's own log: a resource the page could not load (missing, answered an
  // HTTP error, refused).
  void onLogEntryAdded(vor::Json& params);
  // Says on standard error, once per address (a page retrying it says nothing more),
  // that the page's resource `address` could not be loaded and why; nothing when pages'
  // diagnostics are off. Changes no exit status.
  void sayFailedResource(const std::string& address, const std::string& why);
  void onExceptionThrown(vor::Json& params);
  void onTargetCrashed(vor::Json& params);
  void onDetachedFromTarget(vor::Json& params);
  // Whether the document `contextId` may call now (caller holds mutex_).
  bool contextMayCall(int64_t contextId) const;
  // The default context of `frameId`, or 0 (caller holds mutex_).
  int64_t contextOfFrame(const std::string& frameId) const;
  // Binds the page-made callback ids among `args` to the document of `contextId`
  // (caller holds mutex_). False, binding none of them, when the table has no room for
  // them: the call is then refused.
  bool ownCallbacks(const vor::Json& args, int64_t contextId);
  // The page's calls, read from their wire forms, go to LMRCallDispatcher; `caller` is
  // the calling document's address and the caller policy's verdict on it. The calls at
  // the indexes `noRoom` (ascending) are refused: their callbacks found no room
  // (kMaxCallbackOwners).
  void postCalls(vor::Json calls, LMRCaller caller, std::vector<size_t> noRoom = {});
  void syncCall(vor::Json call, LMRCaller caller);
  void answerDialog(bool accept, const std::string& text);
  // Declines a refused document's synchronous call, as the page's own dialogs are.
  void refuseDialog(const std::string& why);
  void deliverLargeAnswer(const LMRPageAnswer& answer);
  // The context an answer to `id` goes to, 0 for none (caller holds mutex_); `take`
  // lets go of a page-made id that is answered for the last time.
  int64_t answerContext(const std::string& id, bool keep, bool take);
  void sendAnswers();
  void loadFinished(uint64_t generation, bool ok, const std::string& error);
  void refreshHistory();
  // A console message: warnings and errors on standard error unless pages' diagnostics
  // are off; every message to the feature that takes them.
  void console(const std::string& level, const std::string& text);
  // An uncaught exception or unhandled rejection, from `source` ("url:line"): a page
  // error (LMRPageSink::pageError), and an error message for the console's feature.
  void uncaught(const std::string& text, const std::string& source);
  // A page error, through the frame of `engine`, which knows whether the page is the
  // application's; straight to `app`'s sink once the frame is gone. Main thread.
  static void sayPageError(LMRHostApp& app, const rt::WeakRef<LMRWebEngine>& engine, const LMRPageError& error);
  void toEngine(std::function<void(LMRWebEngine&)> fn);
  // Pauses what the rules and a load with headers need (Fetch.enable), when that
  // changed.
  void updatePausing();
  // Page.navigate for the core's load `generation`; a failure ends the load.
  void go(const std::string& url, uint64_t generation);
  // Answers the paused main-frame document request `requestId` with a served text.
  void serve(const std::string& requestId, const std::string& html, const std::string& mimeType);
  struct ServedDocument;
  // Keeps `document` among the last served, within their bounds (caller holds mutex_).
  void rememberServed(ServedDocument document);

  rt::WeakRef<LMRWebEngine> engine_;
  mutable std::mutex mutex_;
  enum class State { Closed, Opening, Open };
  State state_ = State::Closed;
  uint64_t openAttempt_ = 0;
  // Why the last open failed: commands given after it fail with it.
  std::string openError_;
  std::vector<Waiting> waiting_;
  std::shared_ptr<LMRDevTools> connection_;
  std::string targetId_;
  std::string sessionId_;
  std::string frameID_;
  // The application owns the page (through its frame), so it is held weakly.
  rt::WeakRef<LMRHostApp> app_;
  // Which documents may call: the rules of the open, whether the main frame shows the
  // core's own HTML.
  LMRCallerPolicy policy_;
  std::string mainFrameId_;
  std::unordered_map<std::string, FrameState> frames_;
  // The sessions of the page's frames in other processes (routed here by LMRBrowser).
  std::unordered_set<std::string> frameSessions_;
  // Where the application may read, resolved at `open` as plain paths, so the reader
  // thread never holds the application.
  std::vector<std::string> readRoots_;
  std::unordered_map<int64_t, std::string> contexts_;  // default world -> frame id
  std::unordered_set<int64_t> opaqueContexts_;          // of those, the opaque origins
  std::unordered_set<std::string> saidResources_;       // sayFailedResource's addresses
  // Page-made callback id -> the context of the document that made it: its answers go
  // there, and are dropped once that document is gone. An id stays until its last answer
  // (or its document goes), so an entry is an answer owed. Bounded: when the table is
  // full, the gone documents' ids go first, and a call whose ids still find no room is
  // refused (quib.refused tells the page why); an id is never let go while its answer is
  // owed. A page may well fire 100 000 calls at once, and an entry costs about 100 bytes:
  // a quarter of a million keeps a page's table under about 30 MB.
  static constexpr size_t kMaxCallbackOwners = size_t{1} << 18;
  std::unordered_map<std::string, int64_t> callbackOwners_;
  // Documents gone so far, and as of the table's last sweep for their ids: a full table
  // is swept only when one went since, so calls refused one after another cost no sweep.
  uint64_t contextsGone_ = 0;
  uint64_t ownersSweptAt_ = 0;
  int64_t mainContextId_ = 0;
  // The generation of the load in progress (0: the page's own navigation).
  uint64_t loadGeneration_ = 0;
  // The core's load in progress has not put its document in the main frame yet (until
  // it does, or fails): a load event heard meanwhile is the document before's, which
  // finished late, and does not end the load.
  bool awaitingDocument_ = false;
  // The load generation the main frame last started loading for: a stop heard before
  // the core's new load started is the one before's.
  uint64_t loadingStartedFor_ = 0;
  // The page's own navigation the engine heard of, with no document of it yet.
  bool pageOwnLoading_ = false;
  // The address the main frame last started navigating to, to say why a load ended.
  std::string lastNavigation_;
  // What the page's requests are decided by, and the session whose requests the browser
  // pauses (documents only, or all; None before the session's first).
  // Shared so that matching runs outside the lock.
  std::shared_ptr<const LMRRequestRules> navigationRules_ = std::make_shared<LMRRequestRules>();
  std::shared_ptr<const LMRRequestRules> resourceRules_ = std::make_shared<LMRRequestRules>();
  // The core's load with extra headers in progress: its generation, the headers, the
  // origin they may go to, and the request that last carried them ("" before the first).
  struct HeaderLoad {
    uint64_t generation = 0;
    LMRLoadHeaders headers;
    std::string origin;
    std::string requestId;
  };
  std::optional<HeaderLoad> headerLoad_;
  // Texts shown at an address (Served documents): the one the core's load in progress
  // waits to serve (its first main-frame document request gets it, whatever spelling of
  // the address the browser requests), then the last few by the address requested, and
  // their bytes in all. Kept across the page's documents, not across `open`.
  struct ServedDocument {
    uint64_t generation = 0;  // the load that shows it, while it waits
    std::string url;          // as requested
    std::shared_ptr<const std::string> html;
    std::string mimeType;
  };
  // Addresses of resources said to have failed (sayFailedResource); past the bound the
  // page's further failures go unsaid, and that is said once.
  static constexpr size_t kMaxSaidResources = 256;
  static constexpr size_t kMaxServedDocuments = 4;
  // Two of the largest texts a page call can carry.
  static constexpr size_t kMaxServedBytes = size_t{32} << 20;
  std::optional<ServedDocument> serving_;
  std::deque<ServedDocument> served_;
  // What the frame adds (setPageAdditions): the browser's identifiers of the scripts
  // registered for new documents, and the change they belong to.
  std::vector<std::string> additionIds_;
  uint64_t additionsChange_ = 0;
  enum class Pausing { None, Documents, All };  // Documents: and files
  std::string pausingSession_;
  Pausing pausing_ = Pausing::None;
  // Main-frame addresses the page asked to navigate to, not yet requested, and the
  // requests of the page's own navigations (their redirects are the page's too); a few
  // of each, oldest dropped.
  std::deque<std::string> pageRequested_;
  std::deque<std::string> pageNavigations_;
  // Answers waiting for the page, and whether a batch is on its way.
  // [id, status, message, keep] or, for a large answer, [..., parts, the context its
  // parts were cut for] (deliverLargeAnswer).
  vor::Json answers_ = vor::Json::array();
  vor::web::GrowingStrings growing_;
  bool answersInFlight_ = false;
};
