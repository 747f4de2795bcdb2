// The background location module of natively rendered pages: while started it keeps
// the location manager running (also in the background), hands the newest fix of each
// update to the page, converted to GCJ-02, and reports it to the tracking server.
//
// Page methods (exported): "start::" (options {"apiBaseUrl", "token", "orderId"},
// callback) and "stop". Every answer goes through the kept callback with keep-alive:
// {"type": "started"}, {"type": "location", ...}, {"type": "error", "message"}.
//
// Report: POST <apiBaseUrl without leading and trailing "/">/driver/track/report with
// "Authorization: Bearer <token>" (a token already starting "Bearer " as it is) and
// the JSON body {"lng", "lat", "speed", "accuracy"[, "orderId"]}, only to an "https://"
// base with a non-empty token. A token holding a control character, an option of the
// wrong kind, or an order id that is neither a string nor a number sends no report. The
// response is not looked at; nothing is retried or stored.
//
// Threads: everything on the framework's module thread (the main thread), where the
// location manager delivers. Reports go out on the shared URL session and never wait.
#pragma once

#include <optional>
#include <vector>

#include "core/modules/LMRNativeModule.h"
#include "platform/location/CLLocationManager.h"

class ZkBackgroundLocation : public LMRNativeModule, public CLLocationManagerDelegate {
  RT_DECLARE(ZkBackgroundLocation)

  ZkBackgroundLocation() = default;
  ~ZkBackgroundLocation() override;

  // "start::" and "stop".
  void start(const vor::Json* options, LMRModuleCallback callback);
  void stop();

  // CLLocationManagerDelegate
  void locationManagerDidUpdateLocations(CLLocationManager* manager,
                                         const std::vector<rt::Ref<CLLocation>>& locations) override;
  void locationManagerDidFailWithError(CLLocationManager* manager, NSError* error) override;

  // "postDirect:": sends one report for the fix, or nothing.
  void postDirect(const CLLocation& location);

  CLLocationManager* manager() const { return manager_.get(); }

 private:
  // Leaves the manager: no more fixes from it.
  void dropManager();

  rt::Ref<CLLocationManager> manager_;
  LMRModuleCallback callback_;
  std::optional<vor::Json> baseURL_, token_, orderId_;
};
