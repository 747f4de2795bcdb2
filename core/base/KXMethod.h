// One page call: the feature and action named by the page, its positional arguments and
// the web view it came from.
//
// `arguments` is nothing when the page sent no argument array (actions that check their
// call return at once then); `getArgumentAtIndex` gives nullptr past the end and a JSON
// null for a null element, so absent, null and blank stay distinct.
//
// Immutable after construction, but for the reply hold; safe to read from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/Class.h"
#include "runtime/Json.h"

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

 private:
  std::string feature_;
  std::string action_;
  std::optional<vor::Json> arguments_;
  std::string htmlID_;
  bool sync_ = false;
  std::weak_ptr<void> replyHold_;
};
