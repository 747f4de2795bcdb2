// The one door for page calls. Every source of page calls (the page channel's lines, the
// browser page's batched `quib.exec` binding and its `quib.execSync` prompt) reads its own
// wire form into an `LMRPageCall` and hands it to `dispatch`, which checks it, looks its
// action up and chooses its thread, once for every source. A rule about who may call
// what, or where it runs, belongs here: a source judges who its caller is (a web view's
// document, by LMRCallerPolicy) and the verdict travels in the call (LMRCaller), so a
// refused caller's call is refused here, before its action is looked up.
//
// The call's own outcome travels back through the `Reply` the source hands over with it:
// an error text (nothing ran, or the action failed), or the synchronous action's bytes
// (nothing for "no value" and for asynchronous actions). Answers to the page's callbacks
// do not come this way: they travel through the calling frame's reply
// (LMRCoreAppFrame::pageReply), bound when the frame was made.
//
// Threads: `dispatch` from any thread. A synchronous call (`LMRCallMode::Sync`) of a
// synchronous action runs on the calling thread (the page thread) and replies before
// `dispatch` returns. Every other call runs on the main thread, whatever the page asked,
// so an action that answers through callbacks never races the plugin's other actions:
// through the source's `toMain` (the channel's bounded queue), or else at once when
// already on the main thread and posted otherwise; it replies there, or, when the action
// held its reply (KXMethod::holdReply), where the last hold is dropped. A call refused
// before its action is found replies on the calling thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/engine/LMRHostApp.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"
#include "runtime/Result.h"

enum class LMRCallMode { Async, Sync };

// Who made a call: where it came from (the page's address, or the channel), for refusal
// logs, and its source's verdict on that caller: why it may not call at all, or nothing
// when it may.
struct LMRCaller {
  LMRCaller(std::string where = {}) : address(std::move(where)) {}
  LMRCaller(const char* where) : address(where) {}
  LMRCaller(std::string where, std::optional<std::string> refused)
      : address(std::move(where)), refusal(std::move(refused)) {}

  std::string address;
  std::optional<std::string> refusal;
};

// One page call as its source read it.
struct LMRPageCall {
  std::string feature;
  std::string action;
  // The argument array, or nothing when the page sent none.
  std::optional<vor::Json> args;
  // The calling web view; empty for the application's main frame.
  std::string frameID;
  LMRCallMode mode = LMRCallMode::Async;
  LMRCaller caller;
};

// An error text, or the synchronous action's bytes (nothing: no value).
using LMRCallResult = vor::Result<std::optional<std::string>>;

class KXMethod;
class LMRCallDispatcher;
namespace rt {
struct Method;
}

// A page action found by name: its method, and whether it answers synchronously (it
// returns an object) or runs asynchronously on the main thread (it returns nothing).
struct LMRAction {
  const rt::Method* method = nullptr;
  bool synchronous = false;
  // An asynchronous action returning a BOOL (a dispatcher's: whether it found an action).
  bool returnsFlag = false;
};

// A call whose action was found: it only remains to run it where it must run.
class LMRRoutedCall {
 public:
  // Whether it runs on the calling thread (a synchronous call of a synchronous action);
  // else it runs on the main thread.
  bool runsHere() const { return runsHere_; }
  const std::string& frameID() const;

  // Runs it (see the threads above) and replies once.
  void run(std::function<void(LMRCallResult)> reply,
           const std::function<void(std::function<void()>)>& toMain = nullptr) &&;

 private:
  friend class LMRCallDispatcher;
  rt::Ref<LMRHostApp> app_;
  rt::Ref<KXMethod> method_;
  LMRAction action_;
  bool runsHere_ = false;
};

class LMRCallDispatcher {
 public:
  using Reply = std::function<void(LMRCallResult result)>;
  // How a source queues work for the main thread.
  using MainRunner = std::function<void(std::function<void()> work)>;

  // What one call may carry, for every source: its text and the JSON values in it.
  static constexpr size_t kMaxCallBytes = size_t{16} << 20;
  static constexpr size_t kMaxCallValues = size_t{1} << 18;
  // The error code of a call refused for its caller (LMRCaller::refusal): its source may
  // answer such a refusal on a road of its own.
  static constexpr int kRefusedCaller = -2;
  // The error code of a call of a feature or action that does not exist (not configured,
  // no plugin class, no such action): the page's own mistake.
  static constexpr int kNoSuchAction = -3;

  // Checks `call` for the application `app` (null: no application runs) and finds its
  // action; the error says why it is refused. Changes nothing. Any thread.
  static vor::Result<LMRRoutedCall> route(const rt::Ref<LMRHostApp>& app, LMRPageCall call);
  // `route`, then `run`: a refusal replies at once.
  static void dispatch(const rt::Ref<LMRHostApp>& app, LMRPageCall call, Reply reply,
                       const MainRunner& toMain = nullptr);
};
