// One page call: the feature and action named by the page, its positional arguments and
// the web view it came from.
//
// `arguments` is nothing when the page sent no argument array (actions that check their
// call return at once then); `getArgumentAtIndex` gives nullptr past the end and a JSON
// null for a null element, so absent, null and blank stay distinct.
//
// What a page got wrong in a call's arguments is said with `refuseArgument`, naming the
// call (feature, action and where it came from) on the application's page sink
// (LMRPageSink::pageError): readers that fall back to a default or answer an error say
// why, so a wrong argument is never met with silence.
//
// Immutable once the dispatcher hands it to its action, but for the reply hold and the
// refusals said; safe to use from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "runtime/Class.h"
#include "runtime/Json.h"

class LMRPageSink;

class KXMethod : public rt::Object {
  RT_DECLARE(KXMethod)

  KXMethod() = default;
  // `arguments` must be an array or nothing; anything else counts as nothing.
  KXMethod(std::string feature, std::string action, std::optional<vor::Json> arguments,
           std::string htmlID, bool sync = false);

  const std::optional<vor::Json>& arguments() const { return arguments_; }
  const vor::Json* getArgumentAtIndex(size_t index) const;
  size_t argumentCount() const { return arguments_ ? arguments_->size() : 0; }

  // The id of the calling web view.
  const std::string& htmlID() const { return htmlID_; }
  const std::string& feature() const { return feature_; }
  const std::string& action() const { return action_; }
  bool isSync() const { return sync_; }

  // For an action that finishes its work elsewhere (and must not wait for it on the main
  // thread): the call's own reply (a synchronous call's result) waits until every copy
  // of what this returns is dropped, so it comes after the answers given meanwhile.
  // Only while the action runs; nothing when the call has no reply to hold.
  std::shared_ptr<void> holdReply() const { return replyHold_.lock(); }
  // The dispatcher's side of `holdReply`.
  void setReplyHold(std::weak_ptr<void> hold) { replyHold_ = std::move(hold); }

  // Where the call came from ("line 7, id 3" of the page channel, the calling page's
  // address), and where what the page got wrong is said. The dispatcher sets both
  // before the action runs.
  const std::string& caller() const { return caller_; }
  void setCaller(std::string caller) { caller_ = std::move(caller); }
  void setPageErrorSink(std::shared_ptr<LMRPageSink> sink) { pageErrors_ = std::move(sink); }

  // Says that an argument of this call could not be read (`why`: what was wrong and what
  // was done instead), as "<feature>.<action> (<caller>): <why>". A text is said once per
  // call, and at most `kMaxRefusalsPerCall` texts are: one mistake often shows in
  // several reads. Nothing without a sink. Any thread.
  void refuseArgument(const std::string& why);
  static constexpr size_t kMaxRefusalsPerCall = 4;

  // The call whose action runs on this thread now (set by the feature manager around
  // the action), or null: readers of page values say what they refuse there.
  static KXMethod* current();
  class CurrentScope {
   public:
    explicit CurrentScope(KXMethod* method);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

   private:
    KXMethod* saved_;
  };

 private:
  std::string feature_;
  std::string action_;
  std::optional<vor::Json> arguments_;
  std::string htmlID_;
  bool sync_ = false;
  std::weak_ptr<void> replyHold_;
  std::string caller_;
  std::shared_ptr<LMRPageSink> pageErrors_;
  std::mutex refusedMutex_;
  std::set<std::string> refused_;  // guarded by refusedMutex_
};
