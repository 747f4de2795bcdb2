#include "plugins/cache/KXCache.h"

#include <filesystem>

#include "core/KWFSUtil.h"
#include "core/LMRCore.h"
#include "core/LMRURLCache.h"
#include "core/QXYonCookieManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Sandbox.h"

namespace fs = std::filesystem;

RT_DEFINE(KXCache, KXPlugin, [](auto& b) {
  b.template method<&KXCache::clear>("clear:").template method<&KXCache::calculate>("calculate:");
})

const std::string& KXCache::getCacheFile() {
  if (cacheFileName_.empty()) cacheFileName_ = vor::Sandbox::library() + "/Caches";
  return cacheFileName_;
}

void KXCache::clear(KXMethod* method) {
  if (!method->arguments()) return;
  QXYonCookieManager& cookies = QXYonCookieManager::sharedManager();
  for (const QXYonCookie& c : cookies.cookies()) cookies.deleteCookie(c);
  LMRURLCache::sharedURLCache().removeAllCachedResponses();
  std::error_code ec;
  fs::remove_all(getCacheFile(), ec);
  fs::create_directories(getCacheFile(), ec);
  toSucessCallbackWithString(callbackIdOf(method->getArgumentAtIndex(0)), "sucess");
}

void KXCache::calculate(KXMethod* method) {
  if (!method->arguments()) return;
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(0));
  rt::Ref<KXCache> self(this);
  vor::globalQueue(vor::QueuePriority::Default).async([self, callbackId] {
    std::string caches = vor::Sandbox::caches();
    uint64_t size = caches.empty() ? 0 : KWFSUtil::folderSizeAtPath(caches);
    LMRCore::runInMainThread([self, callbackId, size] {
      auto r = LMRPluginResult::resultWithStatusMessageAsNSUInteger(LMRCommandStatusOK, size);
      self->toCallback(callbackId, r.get());
    });
  });
}
