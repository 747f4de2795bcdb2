/*
 * Looks up user-facing texts in one process-wide table and falls back to the key. The mutex guards
 * both lookup and replacement, and a lookup returns its own copy, so a later replacement cannot
 * disturb it.
 */
#include "core/data/QXLocalizable.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::map<std::string, std::string>& table() {
  static std::map<std::string, std::string> t;
  return t;
}
}  // namespace

std::string QXLocalizable::devLocalizedStringForKey(const std::string& key) { return key; }

std::string QXLocalizable::userLocalizedStringForKey(const std::string& key) {
  std::lock_guard<std::mutex> g(gMutex);
  auto it = table().find(key);
  return it == table().end() ? key : it->second;
}

void QXLocalizable::setUserTranslations(std::map<std::string, std::string> t) {
  std::lock_guard<std::mutex> g(gMutex);
  table() = std::move(t);
}
