/*
 * Makes popup records with a fresh serial number each, and turns a record's weak references back
 * into the live popup, trying alertView before actionSheet.
 */
#include "plugins/nativeui/KXPopTraceInfo.h"

RT_DEFINE(KXPopTraceInfo, rt::Object)

rt::Ref<KXPopTraceInfo> KXPopTraceInfo::infoWithType(int64_t type, std::string callbackId) {
  // Main thread only, like every use of the records.
  static uint64_t next = 0;
  auto info = rt::make<KXPopTraceInfo>();
  info->type = type;
  info->JSCbID = std::move(callbackId);
  // Counting starts at 1, so 0 is left for records not made here.
  info->serial_ = ++next;
  return info;
}

rt::Ref<rt::Object> KXPopTraceInfo::popup() const {
  if (rt::Ref<rt::Object> v = alertView.lock()) return v;
  return actionSheet.lock();
}
