// One position fix for the core, outside any page call, within five seconds.
//
// `getLocationTestAuthentication` answers its completion exactly once, possibly before
// it returns: with {"lat", "lon", "accuracy" (the larger of the two accuracies), "type",
// "ts" (ms since 1970)} from the newest fix of the first batch, with (nothing, the
// provider's error), or with (nothing, nothing) when the test flag is set and the user
// has not authorized location, when a batch holds no fix, or when five seconds pass
// (main loop's clock) with no fix. It never asks the user itself beyond what the
// default provider does when the user has not decided.
//
// Lifetime: each call is an object that keeps itself alive until it has answered; it
// then stops and detaches its provider at once and lets itself go on a later turn of
// the main loop, never while the provider is still calling it.
//
// Threads: main thread; the completion runs there. Also reachable by name
// ("getLocationTestAuthentication:withReslutBlock:", the completion a block taking the
// result dictionary and the error, each possibly nil).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "plugins/geolocation/KXLocationServer.h"
#include "runtime/Class.h"
#include "runtime/Json.h"

class KXLocationHelper : public rt::Object, public KXLocationServerDelegete {
  RT_DECLARE(KXLocationHelper)

  using Completion = std::function<void(const std::optional<vor::Json>& result, NSError* error)>;

  KXLocationHelper() = default;
  ~KXLocationHelper() override;

  static void getLocationTestAuthentication(bool test, Completion completion);

  // KXLocationServerDelegete
  bool respondsToLocationServerOperation(Operation op) const override {
    return op == kDidUpdateLocations || op == kDidFailWithError;
  }
  void locationServerDidUpdateLocations(KXLocationServer* server, const std::vector<rt::Ref<CLLocation>>& locations,
                                        KXLocationAddress* address) override;
  void locationServerDidFailWithError(KXLocationServer* server, NSError* error) override;

  void timeoutTimer();
  void destory();

 private:
  void finish(const std::optional<vor::Json>& result, NSError* error);

  rt::Ref<KXLocationServer> locationServer_;
  Completion block_;
  std::string coorsTypeValue_;
  vor::WorkId timeoutTimer_ = 0;
  rt::Ref<KXLocationHelper> self_;
};
