#include "core/web/LMRCoreAnimation.h"

#include <algorithm>

RT_DEFINE(LMRCoreAnimation, rt::Object)

rt::Ref<LMRCoreAnimation> LMRCoreAnimation::Instance() {
  // Never destroyed: plugins an application still holds at exit untrack themselves from
  // static destructors.
  static auto* instance = new rt::Ref<LMRCoreAnimation>(rt::make<LMRCoreAnimation>());
  return *instance;
}

void LMRCoreAnimation::trackDelegate(rt::Object* delegate) {
  if (!delegate) return;
  std::lock_guard<std::mutex> g(mutex_);
  std::erase_if(delegates_, [](const rt::WeakRef<rt::Object>& w) { return !w.lock(); });
  for (const auto& w : delegates_) {
    if (w.lock().get() == delegate) return;
  }
  delegates_.emplace_back(delegate);
}

void LMRCoreAnimation::unTrackDelegate(const rt::Object* delegate) {
  std::lock_guard<std::mutex> g(mutex_);
  // A delegate calls this from its destructor, when its weak references no longer lock.
  std::erase_if(delegates_, [delegate](const rt::WeakRef<rt::Object>& w) {
    rt::Ref<rt::Object> o = w.lock();
    return !o || o.get() == delegate;
  });
}

bool LMRCoreAnimation::isTracked(const rt::Object* delegate) const {
  std::lock_guard<std::mutex> g(mutex_);
  return std::any_of(delegates_.begin(), delegates_.end(),
                     [delegate](const rt::WeakRef<rt::Object>& w) { return w.lock().get() == delegate; });
}

rt::Ref<rt::Object> LMRCoreAnimation::trackedDelegate(const rt::WeakRef<rt::Object>& delegate) const {
  rt::Ref<rt::Object> o = delegate.lock();
  if (!o || !isTracked(o.get())) return nullptr;
  return o;
}
