// The location provider contract.
//
// A provider produces fixes and reverse-geocoded addresses for its delegate. Providers
// are known by name ("system"; the map vendors' "baidu" and "amap" are not part of this
// system) and made by `KXLocationServerManager`. `KXLocationServer` is the base class
// with the contract's defaults (it delivers nothing) and a FIFO queue of fixes waiting
// for reverse geocoding, filled and emptied only by the provider's user.
//
// Delegate: not owned; every operation is optional and sent only when the delegate
// answers it (`respondsToLocationServerOperation`). A delegate clears itself
// (`setDelegate(nullptr)`) before it goes away. A provider keeps itself alive while it
// calls its delegate, so the delegate may drop the provider from inside a callback.
//
// Threads: providers are made and used on the main thread, and report there.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/location/CLLocation.h"
#include "plugins/geolocation/KXLocationAddress.h"
#include "runtime/Class.h"
#include "runtime/Json.h"

class KXLocationServer;

// "KXLocationServerDelegete".
class KXLocationServerDelegete {
 public:
  enum Operation : unsigned {
    kDidUpdateLocations = 1,        // "locationServer:didUpdateLocations:geocodeCompletion:"
    kDidFailWithError = 2,          // "locationServer:didFailWithError:"
    kGeocodeCompletion = 4,         // "locationServer:geocodeCompletion:error:"
    kAmapDidUpdateLocations = 8,    // "amapLocationServer:didUpdateLocations:geocodeCompletion:"
  };
  virtual ~KXLocationServerDelegete() = default;
  // "respondsToSelector:" for the operations above.
  virtual bool respondsToLocationServerOperation(Operation op) const = 0;

  // Fixes oldest first; the address is given only by providers that resolve it with
  // the fix (the system provider never does).
  virtual void locationServerDidUpdateLocations(KXLocationServer* server,
                                                const std::vector<rt::Ref<CLLocation>>& locations,
                                                KXLocationAddress* address) {
    (void)server, (void)locations, (void)address;
  }
  virtual void locationServerDidFailWithError(KXLocationServer* server, NSError* error) { (void)server, (void)error; }
  // A reverse geocoding ended: an address, or nothing (always nothing with an error).
  virtual void locationServerGeocodeCompletion(KXLocationServer* server, KXLocationAddress* address, NSError* error) {
    (void)server, (void)address, (void)error;
  }
  virtual void amapLocationServerDidUpdateLocations(KXLocationServer* server,
                                                    const std::vector<rt::Ref<CLLocation>>& locations,
                                                    KXLocationAddress* address) {
    (void)server, (void)locations, (void)address;
  }
};

class KXLocationServer : public rt::Object {
  RT_DECLARE(KXLocationServer)

  KXLocationServer() = default;

  // At most this many fixes wait for geocoding; an older waiting fix (never the one
  // being geocoded) makes room for a new one, so a busy watch cannot grow the queue.
  static constexpr size_t kMaxQueuedLocations = 16;

  // --- the contract (defaults of the base class) ------------------------------------
  virtual bool isLocationServicesEnabled();   // the platform's switch
  virtual bool isLocationServiceValid();      // YES
  virtual std::string getDefalutCoorType();   // "wgs84"
  // The coordinate type answers will carry for a requested one (text, null, or nullptr
  // for no value), or nothing when the provider cannot deliver it. Base: nothing.
  virtual std::optional<std::string> getSupportCoorType(const vor::Json* type);
  virtual void startLocation(bool highAccuracy);   // does nothing
  virtual void stopLocation();                     // does nothing
  virtual void reverseGeocodeLocation(CLLocation* location);  // does nothing
  // The platform's authorization status.
  static int authorizedStatus();

  const std::string& providerName() const { return providerName_; }
  void setProviderName(std::string name) { providerName_ = std::move(name); }
  KXLocationServerDelegete* delegate() const { return delegate_; }
  void setDelegate(KXLocationServerDelegete* delegate) { delegate_ = delegate; }

  bool allowsBackgroundLocationUpdates = false;
  // 1: the application declares use of location at all times; chooses the prompt.
  long locationDescription = 0;
  bool isReversing = false;
  // The latest request's flags (a vendor provider may read them).
  bool reGeocode = false;
  bool watchLocation = false;

  // --- the geocoding queue ---------------------------------------------------------
  void addLocations(const std::vector<rt::Ref<CLLocation>>& locations);
  rt::Ref<CLLocation> getFirstLocation() const;
  void removeFirstLocation();
  void removeAllLocation();
  size_t queuedLocationCount() const { return reverseLocations_.size(); }

 protected:
  // Sends an operation when the delegate answers it, with the provider kept alive.
  bool delegateAnswers(KXLocationServerDelegete::Operation op) const {
    return delegate_ && delegate_->respondsToLocationServerOperation(op);
  }

 private:
  std::string providerName_;
  KXLocationServerDelegete* delegate_ = nullptr;
  std::deque<rt::Ref<CLLocation>> reverseLocations_;
};
