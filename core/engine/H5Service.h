// The core's service objects: one object per kind for the whole process, which the core
// creates when the application loads (the manifest's "servers": class names), finds by
// its identifier (`LMRCore::getServerByIdentifier`) and ends with the engine. A service
// is what several plugin objects share, such as the registration with a push service.
//
// Threads: `onCreate` and `onDestroy` run on the main thread.
#pragma once

#include <string>

#include "runtime/Class.h"

class H5Service : public rt::Object {
  RT_DECLARE(H5Service)

  H5Service() = default;

  // The name the core keeps the service under; empty: not kept.
  virtual std::string identifier() const { return {}; }
  virtual void onCreate() {}
  virtual void onDestroy() {}
};
