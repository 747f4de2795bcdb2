// The payment feature ("Payment", `KXPlatbyManager`): lists the payment channels and
// forwards every other action to the channel the page names by its id (letters' case
// ignored).
//
// Channels are made once per manager, at its first "getChannels", from the feature's
// extension table (channel name -> class name), in the order of the channel names
// (sorted, so the list is the same on every run); a name without a class, a class that is
// not a payment channel (`KXPlatby`) or an entry that is not a class name is skipped.
// Before that first "getChannels" no channel exists for this manager: every action
// answers -3 "not supported" where it has a callback, and nothing otherwise.
//
// Actions (positional arguments; the channel id first except for "getChannels"):
//   getChannels [cb]                  status 1, [{"description","id","serviceReady"}, ...]
//   request [id, order, cb]           the channel's payment (sets the core's
//                                     payment/authorization/share flag)
//   requestOrder [id, cb], addRequestListener [id, cb], removeRequestListener [id],
//   restoreComplateRequest [id], finishTransactionRequest [id], installService [id]
//   appStoreReceipt [id] (synchronous) the channel's receipt data, or no value
// A channel answers through the frame of the page that last listed channels or made a
// request, order or listener call; when that frame closes, every channel lets it go.
//
// Threads: main thread, except `appStoreReceipt` (page thread); the channel list is
// locked.
#pragma once

#include <mutex>
#include <vector>

#include "plugins/payment/KXPlatby.h"

class KXPlatbyManager : public KXPlugin {
  RT_DECLARE(KXPlatbyManager)

  KXPlatbyManager() = default;
  ~KXPlatbyManager() override;

  void getChannels(KXMethod* method);
  void request(KXMethod* method);
  void requestOrder(KXMethod* method);
  void addRequestListener(KXMethod* method);
  void removeRequestListener(KXMethod* method);
  void restoreComplateRequest(KXMethod* method);
  void finishTransactionRequest(KXMethod* method);
  void installService(KXMethod* method);
  rt::Ref<rt::Object> appStoreReceipt(KXMethod* method);

  void onAppFrameWillClose(LMRCoreAppFrame* frame) override;

  // The "Payment" extension table of the running application's features.
  vor::Json supportShare() const;
  // The channel whose id is the call's first argument (a text), or null.
  rt::Ref<KXPlatby> getShareObjectByType(const KXMethod* method) const;
  std::vector<rt::Ref<KXPlatby>> payServices() const;

 private:
  void loadServices();
  // The channel, given this manager's calling frame.
  rt::Ref<KXPlatby> channelForCall(const KXMethod* method);

  mutable std::mutex servicesMutex_;
  bool loaded_ = false;
  std::vector<rt::Ref<KXPlatby>> payServices_;
};
