/*
 * Empties the web caches and measures the caches folder for page calls, answering each on its
 * callback id. Clearing has two stages: the cookies go first on the cookie store's queue, then
 * clearFiles runs on the main thread, removes the rest and answers. Measuring is a job on a
 * bounded queue that passes its size or refusal back to the main thread. The queued work holds a
 * counted reference to the plugin, so the object outlives the page call that started it.
 */
#include "plugins/cache/KXCache.h"

#include "core/data/KWFSUtil.h"
#include "core/app/LMRCore.h"
#include "core/net/LMRURLCache.h"
#include "core/net/QXYonCookieManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SandboxFolder.h"

RT_DEFINE(KXCache, KXPlugin, [](auto& b) {
  b.template method<&KXCache::clear>("clear:").template method<&KXCache::calculate>("calculate:");
})

const std::string& KXCache::getCacheFile() {
  if (cacheFileName_.empty()) cacheFileName_ = vor::Sandbox::library() + "/Caches";
  return cacheFileName_;
}

void KXCache::clear(KXMethod* method) {
  if (!method->arguments()) return;
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(0));
  rt::Ref<KXCache> self(this);
  // The browser's jar answers a while later: the cookies go on the store's own queue, and
  // the call's reply waits for the answer instead of the main thread.
  QXYonCookieManager::sharedManager().queue().async([self, callbackId, held = method->holdReply()]() mutable {
    QXYonCookieManager& cookies = QXYonCookieManager::sharedManager();
    for (const QXYonCookie& c : cookies.cookies()) cookies.deleteCookie(c);
    // The hold goes with the answer, so the reply follows it on the main thread.
    LMRCore::runInMainThread([self, callbackId, held = std::move(held)] { self->clearFiles(callbackId); });
  });
}

void KXCache::clearFiles(const std::string& callbackId) {
  LMRURLCache::sharedURLCache().removeAllCachedResponses();
  // With true a missing folder is made, so clearing also leaves an empty folder behind where there
  // was none.
  auto folder = vor::SandboxFolder::open(getCacheFile(), true);
  if (folder) (void)folder->removeContents();
  // Only a refused path becomes an error. Other failures to open or empty the folder fall through
  // to the success answer.
  if (!folder && folder.error().code == vor::kSandboxRefusedError) {
    toErrorCallback(callbackId, -5, folder.error().message);
    return;
  }
  toSucessCallbackWithString(callbackId, "sucess");
}

void KXCache::calculate(KXMethod* method) {
  if (!method->arguments()) return;
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(0));
  rt::Ref<KXCache> self(this);
  // A full queue returns false without taking the job, so the call is answered either by the job
  // or by the -99 below, not by both.
  bool taken = measureQueue().tryAsync([self, callbackId] {
    std::string caches = vor::Sandbox::caches();
    // A link on the way would measure a folder outside.
    auto folder = vor::SandboxFolder::open(caches, false);
    if (!folder && folder.error().code == vor::kSandboxRefusedError) {
      // The text is copied out because the main thread uses it after this job, and the folder
      // result in it, are gone.
      std::string why = folder.error().message;
      LMRCore::runInMainThread([self, callbackId, why] { self->toErrorCallback(callbackId, -5, why); });
      return;
    }
    // A folder that cannot be opened for a reason other than a refusal, such as one not yet made,
    // counts as 0 bytes.
    uint64_t size = folder ? KWFSUtil::folderSizeAtPath(caches) : 0;
    LMRCore::runInMainThread([self, callbackId, size] {
      auto r = LMRPluginResult::resultWithStatusMessageAsNSUInteger(LMRCommandStatusOK, size);
      self->toCallback(callbackId, r.get());
    });
  });
  if (!taken) toErrorCallback(callbackId, -99, errorMsgWithCode(-99) + ": " + measureQueue().refusal());
}

vor::BoundedQueue& KXCache::measureQueue() {
  // Allocated once and not deleted, so no destructor runs at exit while a measure may still be
  // using the queue.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("cache measures", 1, kMaxQueuedJobs);
  return *q;
}
