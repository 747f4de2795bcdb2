// The platform's geocoder: one object per reverse geocoding, completed on the main loop
// with (placemarks, error), never from inside `reverseGeocodeLocation`.
//
// Who answers is the geocoding service's business: a responder (the simulated device,
// or a test) answers each request as it comes; without one, requests wait in a pending
// list that a test completes by index. The request keeps its geocoder alive until it is
// completed.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/location/CLLocation.h"
#include "runtime/Class.h"

class CLGeocoder : public rt::Object {
  RT_DECLARE(CLGeocoder)

  using Completion = std::function<void(const std::vector<rt::Ref<CLPlacemark>>& placemarks, NSError* error)>;

  CLGeocoder() = default;
  void reverseGeocodeLocation(CLLocation* location, Completion completion);
};

class CLGeocodingService {
 public:
  static CLGeocodingService& shared();

  struct Answer {
    std::vector<rt::Ref<CLPlacemark>> placemarks;
    rt::Ref<NSError> error;
  };
  using Responder = std::function<Answer(const CLLocation& location)>;
  void setResponder(Responder responder);

  // Requests not yet answered, oldest first.
  std::vector<rt::Ref<CLLocation>> pending() const;
  // Answers pending request `index` (posted to the main loop); false when there is none.
  bool complete(size_t index, std::vector<rt::Ref<CLPlacemark>> placemarks, rt::Ref<NSError> error);
  // Requests made so far.
  size_t requestCount() const { return requests_; }

  // No responder, nothing pending, count zero.
  void resetForTesting();

 private:
  friend class CLGeocoder;
  struct Request {
    rt::Ref<CLGeocoder> geocoder;
    rt::Ref<CLLocation> location;
    CLGeocoder::Completion completion;
  };
  void add(Request request);

  Responder responder_;
  std::vector<Request> pending_;
  size_t requests_ = 0;
};
