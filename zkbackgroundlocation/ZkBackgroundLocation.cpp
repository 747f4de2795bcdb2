/*
 * Runs a location manager for a page and sends each accepted fix two ways: to the page's callback
 * and, through postDirect, to a server. start stores the callback and options, then replaces the
 * manager; stop and the destructor drop it. The delegate methods compare the calling manager with
 * the current one, so late deliveries from a replaced manager are ignored. The options are kept as
 * raw JSON and are judged at each report, not at start.
 */
#include "zkbackgroundlocation/ZkBackgroundLocation.h"

#include <chrono>

#include "platform/foundation/NSURLSession.h"
#include "zkbackgroundlocation/ZKGcj02.h"

RT_DEFINE(ZkBackgroundLocation, LMRNativeModule)

namespace {

// The framework's export table, registered when the library loads.
const bool registered = [] {
  LMRModuleRegistry::registerModule(
      "ZkBackgroundLocation",
      {{"wx_export_method_45", "start::", "vc",
        [](rt::Object& m, const LMRModuleCall& call) {
          static_cast<ZkBackgroundLocation&>(m).start(call.argument(0), call.callback(1));
        }},
       {"wx_export_method_46", "stop", "",
        [](rt::Object& m, const LMRModuleCall&) { static_cast<ZkBackgroundLocation&>(m).stop(); }}});
  return true;
}();

// Absent, null and non-object input all give nullopt. A value of the wrong type is still returned,
// and postDirect rejects it later. The result is a copy, so it outlives the call's arguments.
std::optional<vor::Json> option(const vor::Json* options, const char* key) {
  if (!options || !options->is_object()) return std::nullopt;
  auto it = options->find(key);
  if (it == options->end() || it->is_null()) return std::nullopt;
  return *it;
}

// Core Location marks an unknown speed with a negative value; that becomes 0. Accuracy gets no
// such treatment and goes out raw.
double reportedSpeed(const CLLocation& l) { return l.speed() > 0 ? l.speed() : 0.0; }

bool hasControlCharacter(const std::string& s) {
  // The bytes are read as unsigned so that UTF-8 text passes: 0xC3 as a signed char would be -61
  // and count as below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

ZkBackgroundLocation::~ZkBackgroundLocation() { dropManager(); }

// May be called with no manager, so a second stop does nothing. Clearing the delegate matters
// because the manager can outlive this reference and would otherwise call a module that has let it
// go.
void ZkBackgroundLocation::dropManager() {
  if (!manager_) return;
  manager_->stopUpdatingLocation();
  manager_->stopMonitoringSignificantLocationChanges();
  manager_->setDelegate(nullptr);
  manager_ = nullptr;
}

void ZkBackgroundLocation::start(const vor::Json* options, LMRModuleCallback callback) {
  callback_ = std::move(callback);
  baseURL_ = option(options, "apiBaseUrl");
  token_ = option(options, "token");
  orderId_ = option(options, "orderId");
  // The previous manager is stopped, not just released: a fix it already queued would
  // otherwise be delivered and reported a second time.
  dropManager();
  manager_ = rt::make<CLLocationManager>();
  // The delegate and settings are in place before updates start, so the first fix already finds
  // them.
  manager_->setDelegate(this);
  manager_->setDesiredAccuracy(kCLLocationAccuracyBestForNavigation);
  manager_->setDistanceFilter(5.0);
  manager_->setPausesLocationUpdatesAutomatically(false);
  manager_->setShowsBackgroundLocationIndicator(true);
  manager_->setAllowsBackgroundLocationUpdates(true);
  manager_->requestAlwaysAuthorization();
  manager_->startUpdatingLocation();
  manager_->startMonitoringSignificantLocationChanges();
  // Sent at once, without waiting for the authorization answer or a first fix. The final true
  // keeps the callback usable for later answers.
  if (callback_) callback_({{"type", "started"}}, true);
}

void ZkBackgroundLocation::stop() {
  dropManager();
  callback_ = nullptr;
}

void ZkBackgroundLocation::locationManagerDidUpdateLocations(CLLocationManager* manager,
                                                             const std::vector<rt::Ref<CLLocation>>& locations) {
  if (manager != manager_.get() || locations.empty()) return;
  // Fixes come oldest first, so the last is the newest; the rest of the batch is dropped.
  rt::Ref<CLLocation> last = locations.back();
  if (callback_) {
    CLLocationCoordinate2D gcj = ZKWgs84ToGcj02(last->coordinate());
    // A double keeps the part below a millisecond: 1700000000123456 microseconds become
    // 1700000000123.456.
    double ms = std::chrono::duration<double, std::milli>(last->timestamp().time_since_epoch()).count();
    callback_({{"type", "location"},
               {"longitude", gcj.longitude},
               {"latitude", gcj.latitude},
               {"coordType", "gcj02"},
               {"speed", reportedSpeed(*last)},
               {"accuracy", last->horizontalAccuracy()},
               {"timestamp", ms}},
              true);
  }
  // Outside the callback check, so a page that gave no callback still gets its fixes reported.
  postDirect(*last);
}

// Answers the page but leaves the manager running. A null error, or one without a non-empty text
// description, gives LOCATION_FAILED.
void ZkBackgroundLocation::locationManagerDidFailWithError(CLLocationManager* manager, NSError* error) {
  if (manager != manager_.get() || !callback_) return;
  std::string message;
  if (error) {
    auto d = error->userInfo().find("NSLocalizedDescription");
    if (d != error->userInfo().end() && d->is_string()) message = d->get<std::string>();
  }
  callback_({{"type", "error"}, {"message", message.empty() ? "LOCATION_FAILED" : message}}, true);
}

void ZkBackgroundLocation::postDirect(const CLLocation& location) {
  if (!baseURL_ || !baseURL_->is_string() || !token_ || !token_->is_string()) return;
  const std::string& base = baseURL_->get_ref<const std::string&>();
  const std::string& token = token_->get_ref<const std::string&>();
  if (base.rfind("https://", 0) != 0 || token.empty()) return;
  // A line break in the token would add headers of the page's choosing.
  if (hasControlCharacter(token)) return;
  if (orderId_ && !orderId_->is_string() && !orderId_->is_number()) return;

  size_t first = base.find_first_not_of('/');
  size_t last = base.find_last_not_of('/');
  std::string trimmed = first == std::string::npos ? std::string() : base.substr(first, last - first + 1);

  CLLocationCoordinate2D gcj = ZKWgs84ToGcj02(location.coordinate());
  vor::Json body = {{"lng", gcj.longitude},
                         {"lat", gcj.latitude},
                         {"speed", reportedSpeed(location)},
                         {"accuracy", location.horizontalAccuracy()}};
  // Copied as JSON, so the number 42 stays a number; without an order id the key is left out.
  if (orderId_) body["orderId"] = *orderId_;

  NSURLRequest request;
  request.url = trimmed + "/driver/track/report";
  request.method = "POST";
  request.headers = {{"Content-Type", "application/json"},
                     {"Authorization", token.rfind("Bearer ", 0) == 0 ? token : "Bearer " + token}};
  // A value JSON cannot carry (a text that is not UTF-8) leaves the body out.
  try {
    request.body = body.dump();
  } catch (const vor::Json::exception&) {
  }
  // A text the platform cannot form a URL from sends nothing.
  (void)NSURLSession::sharedSession().startDataTask(std::move(request));
}
