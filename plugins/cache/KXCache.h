// The cache plugin: clears the application's web caches (cookies, the URL cache and
// the caches folder) and reports the caches folder's size.
//
// Threads: page actions on the main thread; `clear:` removes the cookies on the cookie
// store's queue and `calculate:` measures in a bounded queue of its own (at most
// kMaxQueuedJobs running or waiting; past that it is answered -99 at once with the
// queue's reason); both answer on the main thread.
#pragma once

#include <string>

#include "core/engine/KXPlugin.h"
#include "platform/foundation/Dispatch.h"

class KXCache : public KXPlugin {
  RT_DECLARE(KXCache)

  KXCache() = default;

  // [callback id]: status 1 with "sucess" once cookies, cached responses and the
  // caches folder's contents are gone (the folder is made when missing); failures are
  // ignored, except a refusal (a link at the caches folder or on the way, see
  // SandboxFolder.h): status 2, code -5, with the refusal's text, nothing removed.
  void clear(KXMethod* method);
  // [callback id]: status 1 with the caches folder's size in bytes (all 64 bits), or
  // the same refusal as `clear:`.
  void calculate(KXMethod* method);

  // The caches folder: the library folder's "Caches", worked out once.
  const std::string& getCacheFile();

  static constexpr size_t kMaxQueuedJobs = 16;
  static vor::BoundedQueue& measureQueue();

 private:
  // The rest of `clear:` once the cookies are gone, and its answer.
  void clearFiles(const std::string& callbackId);

  std::string cacheFileName_;
};
