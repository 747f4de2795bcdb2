// Watches the photo library for the grid page: on systems of version 14 and later it
// reads the read-write status once and registers for library changes, which reach
// `changeBlock` on the main queue. Older systems get neither (status 0).
//
// Threads: made, used and destroyed on the main thread. The library reports on its own
// thread; the report hops to the main queue and is dropped once the adapter is gone, so
// a change racing the adapter's end never reaches a destroyed page.
#pragma once

#include <functional>

#include "platform/photos/PHPhotoLibrary.h"
#include "runtime/Class.h"
#include "runtime/Ref.h"

class iOS14GalleryAdapter : public rt::Object {
  RT_DECLARE(iOS14GalleryAdapter)

 public:
  iOS14GalleryAdapter() = default;
  ~iOS14GalleryAdapter() override;

  // "adapatar": reads the status and registers (once).
  void adapatar();
  // The read-write status read at adapatar; not refreshed.
  int64_t status() const { return status_; }
  bool isLimited() const { return status_ == PHAuthorizationStatusLimited; }
  std::function<void(const PHChange&)> changeBlock;

 private:
  int64_t status_ = 0;
  int token_ = -1;
};
