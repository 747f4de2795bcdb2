/*
 * Describes the recorder contract to the runtime, pairing each selector with the C++ signature it
 * is called by.
 */
#include "core/engine/QXYonRecordProtocol.h"

#include "platform/foundation/NSError.h"
#include "runtime/Block.h"
#include "runtime/NSDictionary.h"
#include "runtime/NSString.h"

RT_DEFINE_PROTOCOL(QXYonRecordProtocol, [](rt::ProtocolBuilder& p) {
  // Each colon in a selector stands for one argument: `createWithUrl:settings:error:` takes three,
  // the last an out-parameter for the error.
  p.required<rt::Ref<NSString>()>("getAuthorizationStatus")
      .required<bool(NSString*, NSDictionary*, rt::Ref<NSError>*)>("createWithUrl:settings:error:")
      .required<void(rt::Block*)>("requestPermission:")
      .required<bool()>("start")
      .required<bool()>("prepareToStart")
      .required<void()>("pause")
      .required<void()>("stop")
      .required<bool()>("isRecording")
      .optionalClass<bool(long, rt::Ref<NSError>*)>("setCategory:withError:")
      .optionalClass<bool(long, unsigned long, rt::Ref<NSError>*)>("setCategory:withOptions:withError:")
      .optionalClass<rt::Ref<NSString>()>("authorizationStatusForRecord");
})
