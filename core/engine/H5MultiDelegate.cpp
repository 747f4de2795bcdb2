/*
 * Keeps an ordered list of weak references under a mutex. Adding and removing also sweep out
 * entries whose object is gone. Enumeration walks a list of strong references, so its objects stay
 * alive until the walk ends.
 */
#include "core/engine/H5MultiDelegate.h"

#include <algorithm>

RT_DEFINE(H5MultiDelegate, rt::Object, [](auto&) {})

void H5MultiDelegate::addDelegate(rt::Object* delegate) {
  if (!delegate) return;
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(delegates_, [](const auto& w) { return !w.lock(); });
  for (const auto& w : delegates_) {
    // An object added again keeps its first position.
    if (w.lock().get() == delegate) return;
  }
  delegates_.emplace_back(rt::Ref<rt::Object>(delegate));
}

void H5MultiDelegate::removeDelegate(rt::Object* delegate) {
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(delegates_, [&](const auto& w) {
    rt::Ref<rt::Object> o = w.lock();
    return !o || o.get() == delegate;
  });
}

std::vector<rt::Ref<rt::Object>> H5MultiDelegate::delegates() const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<rt::Ref<rt::Object>> live;
  for (const auto& w : delegates_) {
    if (rt::Ref<rt::Object> o = w.lock()) live.push_back(std::move(o));
  }
  return live;
}

void H5MultiDelegate::enumerateDelegateUsingBlock(
    const std::function<void(rt::Object* delegate, bool* stop)>& block) const {
  bool stop = false;
  // The copy is not refreshed: a delegate that the block removes is still called in this walk.
  for (const auto& d : delegates()) {
    block(d.get(), &stop);
    if (stop) return;
  }
}
