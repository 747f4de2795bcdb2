/*
 * Keeps a process-wide map of JSON values by key, under one mutex; a missing key reads as null
 * JSON.
 */
#include <map>
#include <mutex>

#include "core/app/LMRCore.h"

namespace {

std::mutex gItemsMutex;
std::map<std::string, vor::Json>& items() {
  // Not deleted, so that it outlives static destructors.
  static auto* m = new std::map<std::string, vor::Json>();
  return *m;
}

}  // namespace

vor::Json LMRCore::getItemForKey(const std::string& key) {
  std::lock_guard<std::mutex> g(gItemsMutex);
  auto it = items().find(key);
  return it == items().end() ? vor::Json() : it->second;
}

void LMRCore::setItem(vor::Json item, const std::string& key) {
  std::lock_guard<std::mutex> g(gItemsMutex);
  items()[key] = std::move(item);
}
