// Base of the payment channels the payment feature lists ("Payment" extension table of
// the feature configuration: channel name -> class name). A channel is made by its class
// name and `init`, then given the manager's frame, application, feature name and error
// page; it answers pages through the frame it was last given.
//
// Every operation takes the page's whole call (the channel id first) and does nothing
// here; channels override what they support. `appStoreReceipt` answers no value.
//
// Threads: main thread, except `appStoreReceipt` and `type` (the synchronous receipt
// call reads them on the page thread).
#pragma once

#include <mutex>
#include <string>

#include "core/engine/KXPlugin.h"
#include "runtime/NSData.h"

class KXPlatby : public KXPlugin {
  RT_DECLARE(KXPlatby)

  KXPlatby() = default;
  ~KXPlatby() override;

  // Ready, with no id or name yet.
  virtual void init();

  std::string type() const;
  void setType(std::string type);
  std::string description() const;
  void setDescription(std::string description);
  bool serviceReady() const;
  void setServiceReady(bool ready);
  // What the core shows for the channel (its display name).
  std::string content() const;
  void setContent(std::string content);

  virtual void request(KXMethod* method) { (void)method; }
  virtual void requestOrder(KXMethod* method) { (void)method; }
  virtual void addRequestListener(KXMethod* method) { (void)method; }
  virtual void removeRequestListener(KXMethod* method) { (void)method; }
  virtual void restoreComplateRequest(KXMethod* method) { (void)method; }
  virtual void finishTransactionRequest(KXMethod* method) { (void)method; }
  virtual void installService() {}
  // Null: no value.
  virtual rt::Ref<NSData> appStoreReceipt() { return nullptr; }
  // {"description", "id", "serviceReady"}.
  virtual vor::Json JSDict();

 private:
  mutable std::mutex stateMutex_;
  std::string type_;
  std::string description_;
  std::string content_;
  bool serviceReady_ = true;
};
