// The core's shared cache of URL responses (body bytes by URL), used by the web engine
// for pages it loaded over http(s). Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

class LMRURLCache {
 public:
  static LMRURLCache& sharedURLCache();

  void storeCachedResponse(const std::string& url, std::string body);
  std::optional<std::string> cachedResponseForURL(const std::string& url) const;
  void removeAllCachedResponses();
  size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> responses_;
};
