/*
 * Keeps a payment channel's id, description, content and readiness behind one mutex, so the page
 * thread can read the id while the main thread changes it. Getters return copies made under the
 * lock, so no caller holds a reference into guarded state.
 */
#include "plugins/payment/KXPlatby.h"

RT_DEFINE(KXPlatby, KXPlugin)

KXPlatby::~KXPlatby() = default;

void KXPlatby::init() { setServiceReady(true); }

std::string KXPlatby::type() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return type_;
}

void KXPlatby::setType(std::string type) {
  std::lock_guard<std::mutex> g(stateMutex_);
  type_ = std::move(type);
}

std::string KXPlatby::description() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return description_;
}

void KXPlatby::setDescription(std::string description) {
  std::lock_guard<std::mutex> g(stateMutex_);
  description_ = std::move(description);
}

bool KXPlatby::serviceReady() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return serviceReady_;
}

void KXPlatby::setServiceReady(bool ready) {
  std::lock_guard<std::mutex> g(stateMutex_);
  serviceReady_ = ready;
}

std::string KXPlatby::content() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return content_;
}

void KXPlatby::setContent(std::string content) {
  std::lock_guard<std::mutex> g(stateMutex_);
  content_ = std::move(content);
}

// Reads the fields directly: calling type() or description() here would lock the non-recursive
// mutex twice. One lock also keeps the three values consistent.
vor::Json KXPlatby::JSDict() {
  std::lock_guard<std::mutex> g(stateMutex_);
  return {{"description", description_}, {"id", type_}, {"serviceReady", serviceReady_}};
}
