/*
 * Runs a one-shot position request: an object that owns itself starts a provider, then waits for a
 * delegate callback or a timer. Fix, failure and time-out all end in `finish`, which takes the
 * completion out of `block_`; an empty `block_` tells later events that the call is over.
 * `destory` then undoes the setup and gives up the self-reference.
 */
#include "plugins/geolocation/KXLocationHelper.h"

#include <algorithm>
#include <chrono>

#include "platform/location/CLLocationManager.h"
#include "plugins/geolocation/KXLocationServerManager.h"
#include "runtime/Block.h"
#include "runtime/Boxing.h"

RT_DEFINE(KXLocationHelper, rt::Object, [](auto& b) {
  b.template classMethod<[](bool test, rt::Block* block) {
    // The lambda below can run long after this call has returned, so it shares ownership of the
    // block through `k`.
    rt::Ref<rt::Block> k(block);
    KXLocationHelper::getLocationTestAuthentication(test, [k](const std::optional<vor::Json>& result, NSError* error) {
      if (!k) return;
      rt::Ref<rt::Object> dict = result ? rt::box(*result) : nullptr;
      rt::callBlock(k.get(), dict.get(), static_cast<rt::Object*>(error));
    });
  }>("getLocationTestAuthentication:withReslutBlock:");
})

KXLocationHelper::~KXLocationHelper() {
  if (timeoutTimer_) vor::RunLoop::main().cancel(timeoutTimer_);
  if (locationServer_) locationServer_->setDelegate(nullptr);
}

void KXLocationHelper::getLocationTestAuthentication(bool test, Completion completion) {
  int status = CLLocationManager::authorizationStatus();
  // Without the test flag the status is not checked here, and a refusal arrives as the provider's
  // error instead.
  if (test && status != kCLAuthorizationStatusAuthorizedAlways && status != kCLAuthorizationStatusAuthorizedWhenInUse) {
    if (completion) completion(std::nullopt, nullptr);
    return;
  }
  auto call = rt::make<KXLocationHelper>();
  // The delegate pointer and the timer do not own the call, so without this reference it would be
  // destroyed when this function returns.
  call->self_ = call;
  call->block_ = std::move(completion);
  call->locationServer_ = KXLocationServerManager::getLocationServer();
  if (!call->locationServer_) {
    call->finish(std::nullopt, nullptr);
    return;
  }
  // Read before the start, because a fix needs this value for its "type". The delegate is likewise
  // set first, so that a failure reported from inside `startLocation` is not lost.
  call->coorsTypeValue_ = call->locationServer_->getDefalutCoorType();
  call->locationServer_->setDelegate(call.get());
  call->locationServer_->startLocation(true);
  if (!call->block_) return;  // answered during the start (the provider failed at once)
  rt::WeakRef<KXLocationHelper> weak(call);
  call->timeoutTimer_ = vor::RunLoop::main().timer(vor::seconds(5.0), false, [weak] {
    if (auto self = weak.lock()) self->timeoutTimer();
  });
}

void KXLocationHelper::locationServerDidUpdateLocations(KXLocationServer* server,
                                                        const std::vector<rt::Ref<CLLocation>>& locations,
                                                        KXLocationAddress* address) {
  (void)server, (void)address;
  if (timeoutTimer_) vor::RunLoop::main().cancel(timeoutTimer_);
  timeoutTimer_ = 0;
  if (locations.empty() || !locations.back()) {
    finish(std::nullopt, nullptr);
    return;
  }
  const CLLocation& fix = *locations.back();
  double ts = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The larger accuracy value is the more cautious one: 8 and 12 give 12. When the platform marks
  // one of them invalid with a negative number, the other wins.
  vor::Json result = {{"lat", fix.coordinate().latitude},
                      {"lon", fix.coordinate().longitude},
                      {"accuracy", std::max(fix.verticalAccuracy(), fix.horizontalAccuracy())},
                      {"type", coorsTypeValue_},
                      {"ts", ts}};
  finish(result, nullptr);
}

void KXLocationHelper::locationServerDidFailWithError(KXLocationServer* server, NSError* error) {
  (void)server;
  finish(std::nullopt, error);
}

void KXLocationHelper::timeoutTimer() {
  // The timer has already fired, so its id is dropped before `destory` could try to cancel it.
  timeoutTimer_ = 0;
  finish(std::nullopt, nullptr);
}

void KXLocationHelper::finish(const std::optional<vor::Json>& result, NSError* error) {
  if (!block_) return;
  // The completion is taken out before it runs, so a re-entrant event finds `block_` empty and
  // cannot answer twice. The explicit null is needed because a moved-from `std::function` has no
  // guaranteed state.
  Completion k = std::move(block_);
  block_ = nullptr;
  k(result, error);
  destory();
}

void KXLocationHelper::destory() {
  block_ = nullptr;
  if (timeoutTimer_) vor::RunLoop::main().cancel(timeoutTimer_);
  timeoutTimer_ = 0;
  if (locationServer_) {
    // Detached before the stop, so nothing the provider reports while stopping comes back here.
    locationServer_->setDelegate(nullptr);
    locationServer_->stopLocation();
  }
  // The provider may be calling us right now: let go on a later turn.
  if (self_) vor::dispatchMain([hold = std::move(self_)] {});
}
