/*
 * Registers one photo library observer and passes its changes on to changeBlock; token_ is -1
 * until then, which both stops a second registration and tells the destructor whether there is
 * anything to unregister.
 */
#include "packages/photopicker/iOS14GalleryAdapter.h"

#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIDevice.h"

RT_DEFINE(iOS14GalleryAdapter, rt::Object)

iOS14GalleryAdapter::~iOS14GalleryAdapter() {
  if (token_ >= 0) PHPhotoLibrary::unregisterChangeObserver(token_);
}

void iOS14GalleryAdapter::adapatar() {
  if (token_ >= 0 || UIDevice::currentDevice()->systemMajorVersion() < 14) return;
  status_ = PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite);
  rt::WeakRef<iOS14GalleryAdapter> weak(this);
  token_ = PHPhotoLibrary::registerChangeObserver([weak](const PHChange& change) {
    vor::mainQueue().async([weak, change] {
      // changeBlock is looked up at delivery, so one set after registering still gets the change.
      auto self = weak.lock();
      if (self && self->changeBlock) self->changeBlock(change);
    });
  });
}
