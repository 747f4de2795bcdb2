/*
 * Takes reverse geocoding requests into one process-wide service, which answers them through its
 * responder or keeps them queued until complete() picks one by index. Either way the answer goes
 * through post(), so the completion runs as a main-loop task.
 */
#include "platform/location/CLGeocoder.h"

#include "platform/foundation/RunLoop.h"

RT_DEFINE(CLGeocoder, rt::Object)

namespace {

void post(CLGeocoder* geocoder, CLGeocoder::Completion completion, std::vector<rt::Ref<CLPlacemark>> placemarks,
          rt::Ref<NSError> error) {
  rt::Ref<CLGeocoder> keep(geocoder);
  vor::dispatchMain([keep, completion = std::move(completion), placemarks = std::move(placemarks), error] {
    // The closure holds a reference to the error, so the raw pointer is sure to be valid only
    // during this call; a completion that keeps the error needs its own reference.
    if (completion) completion(placemarks, error.get());
  });
}

}  // namespace

void CLGeocoder::reverseGeocodeLocation(CLLocation* location, Completion completion) {
  CLGeocodingService::shared().add({rt::Ref<CLGeocoder>(this), rt::Ref<CLLocation>(location), std::move(completion)});
}

CLGeocodingService& CLGeocodingService::shared() {
  static CLGeocodingService* service = new CLGeocodingService();
  return *service;
}

void CLGeocodingService::setResponder(Responder responder) { responder_ = std::move(responder); }

void CLGeocodingService::add(Request request) {
  ++requests_;
  // The responder takes the location by reference, so a request with a null location is queued
  // even when a responder is set.
  if (responder_ && request.location) {
    Answer a = responder_(*request.location);
    post(request.geocoder.get(), std::move(request.completion), std::move(a.placemarks), std::move(a.error));
    return;
  }
  pending_.push_back(std::move(request));
}

std::vector<rt::Ref<CLLocation>> CLGeocodingService::pending() const {
  std::vector<rt::Ref<CLLocation>> out;
  for (const auto& r : pending_) out.push_back(r.location);
  return out;
}

bool CLGeocodingService::complete(size_t index, std::vector<rt::Ref<CLPlacemark>> placemarks,
                                  rt::Ref<NSError> error) {
  if (index >= pending_.size()) return false;
  // Moved out first, because erase() destroys the slot and shifts later requests down: after
  // completing index 0, the former 1 is the new 0.
  Request r = std::move(pending_[index]);
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
  post(r.geocoder.get(), std::move(r.completion), std::move(placemarks), std::move(error));
  return true;
}

void CLGeocodingService::resetForTesting() {
  responder_ = nullptr;
  pending_.clear();
  requests_ = 0;
}
