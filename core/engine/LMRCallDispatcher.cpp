/*
 * Checks a page call, finds its action and runs it on the thread it belongs to. route turns the
 * LMRPageCall into an LMRRoutedCall holding the application, the method object and the action; run
 * consumes that and sends the outcome to `reply`.
 */
#include "core/engine/LMRCallDispatcher.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/base/KXMethod.h"
#include "core/engine/LMRAppInfo.h"
#include "core/engine/LMRFeatureManager.h"
#include "platform/foundation/RunLoop.h"

const std::string& LMRRoutedCall::frameID() const { return method_->htmlID(); }

vor::Result<LMRRoutedCall> LMRCallDispatcher::route(const rt::Ref<LMRHostApp>& app, LMRPageCall call) {
  if (call.caller.refusal) return vor::Error{kRefusedCaller, std::move(*call.caller.refusal)};
  if (!app) return vor::Error{-1, "no application is running"};
  // The lookup reads feature and action before they are moved into the KXMethod below.
  auto found = app->feature()->actionFor(call.feature, call.action);
  if (!found) return found.error();
  // A call without a frame id is given the application's id, which stands for its main frame.
  std::string frameID = call.frameID.empty() ? app->appInfo()->appID() : std::move(call.frameID);
  bool sync = call.mode == LMRCallMode::Sync;
  LMRRoutedCall routed;
  routed.app_ = app;
  routed.method_ = rt::make<KXMethod>(std::move(call.feature), std::move(call.action), std::move(call.args),
                                      std::move(frameID), sync);
  routed.method_->setCaller(std::move(call.caller.address));
  routed.method_->setPageErrorSink(app->pageSink());
  routed.action_ = *found;
  routed.runsHere_ = sync && found->synchronous;
  return routed;
}

void LMRRoutedCall::run(std::function<void(LMRCallResult)> reply,
                        const std::function<void(std::function<void()>)>& toMain) && {
  if (runsHere_) return reply(app_->feature()->runAction(method_.get(), action_));
  auto work = [app = std::move(app_), method = std::move(method_), action = action_, reply = std::move(reply)] {
    // Replies when the last hold goes: at once, unless the action kept one.
    struct Pending {
      std::function<void(LMRCallResult)> reply;
      std::optional<LMRCallResult> result;
      ~Pending() {
        // Without a result nothing is sent, so the failure path below, which replies itself, does
        // not reply twice.
        if (result) reply(std::move(*result));
      }
    };
    auto pending = std::make_shared<Pending>();
    pending->reply = reply;
    method->setReplyHold(pending);
    LMRCallResult result = app->feature()->runAction(method.get(), action);
    method->setReplyHold({});
    // A failure is heard at once: nothing of the action is left to wait for.
    if (!result) return reply(std::move(result));
    // The local `pending` lives until here, so a hold the action dropped early cannot reply before
    // the result is set.
    pending->result = std::move(result);
  };
  if (toMain) {
    toMain(std::move(work));
  } else if (vor::isMainThread()) {
    work();
  } else {
    vor::dispatchMain(std::move(work));
  }
}

void LMRCallDispatcher::dispatch(const rt::Ref<LMRHostApp>& app, LMRPageCall call, Reply reply,
                                 const MainRunner& toMain) {
  auto routed = route(app, std::move(call));
  if (!routed) return reply(routed.error());
  std::move(routed.value()).run(std::move(reply), toMain);
}
