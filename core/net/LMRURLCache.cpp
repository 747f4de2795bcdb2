/*
 * Bodies sit in one map, and each access to it takes the same mutex. Lookups return copies, so a
 * later store or clear cannot disturb a caller; nothing is evicted by size or age.
 */
#include "core/net/LMRURLCache.h"

LMRURLCache& LMRURLCache::sharedURLCache() {
  static LMRURLCache* const c = new LMRURLCache();  // lives for the process
  return *c;
}

void LMRURLCache::storeCachedResponse(const std::string& url, std::string body) {
  std::lock_guard<std::mutex> g(mutex_);
  responses_[url] = std::move(body);
}

std::optional<std::string> LMRURLCache::cachedResponseForURL(const std::string& url) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = responses_.find(url);
  // A stored empty body still counts as a hit.
  if (it == responses_.end()) return std::nullopt;
  return it->second;
}

void LMRURLCache::removeAllCachedResponses() {
  std::lock_guard<std::mutex> g(mutex_);
  responses_.clear();
}

size_t LMRURLCache::count() const {
  std::lock_guard<std::mutex> g(mutex_);
  return responses_.size();
}
