// The record of one pending popup of the dialog plugin: its kind, the page's callback
// id, and the popup itself, referred to weakly: a record never keeps its popup alive,
// and a record whose popup is gone finds nothing (it is skipped). Records are told apart
// by a serial number given when they are made, never by an address, so a stale record
// cannot meet a new popup that happens to live where its popup did.
//
// Kinds: 3 an aligned confirm (H5CoreAlertViewController), 4 a legacy prompt
// (UIAlertView), 5 a legacy action sheet (UIActionSheet), 6 an action sheet as an alert
// controller.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Ref.h"

class KXPopTraceInfo : public rt::Object {
  RT_DECLARE(KXPopTraceInfo)

 public:
  KXPopTraceInfo() = default;
  // "infoWithType:cb:".
  static rt::Ref<KXPopTraceInfo> infoWithType(int64_t type, std::string callbackId);

  int64_t type = 0;
  // Empty: the page gave none.
  std::string JSCbID;
  rt::WeakRef<rt::Object> alertView;    // kinds 3 and 4
  rt::WeakRef<rt::Object> actionSheet;  // kinds 5 and 6
  // Kind 5: the style of each accepted button, 0 normal, 1 destructive.
  std::vector<int64_t> buttonIndexs;

  uint64_t serial() const { return serial_; }
  // The popup (alertView or actionSheet), null once it is gone.
  rt::Ref<rt::Object> popup() const;

 private:
  uint64_t serial_ = 0;
};
