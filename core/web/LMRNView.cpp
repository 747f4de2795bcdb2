/*
 * Keeps a native view's properties and places the view by its style options. The accessors share
 * one mutex, each taking it just for its own read or write, so values read one after another may
 * come from different moments. Layout starts from the view's current frame, replaces the sides the
 * options give, sets the frame and then calls the hook for subclasses.
 */
#include "core/web/LMRNView.h"

#include <algorithm>
#include <cmath>

#include "core/base/KXPluginParamHelper.h"
#include "core/engine/KXPlugin.h"
#include "core/views/KXNativeView.h"
#include "runtime/Boxing.h"

RT_DEFINE(LMRNView, UIView, [](auto& b) { b.template method<&LMRNView::initWithOptions>("initWithOptions:"); })

void LMRNView::initWithOptions(rt::Object* options) {
  setOptions(options ? std::optional<vor::Json>(rt::unbox(options)) : std::nullopt);
}

rt::Ref<KXPlugin> LMRNView::JSContext() const {
  std::lock_guard<std::mutex> g(mutex_);
  // The reference is weak, so the result is empty once the plugin is gone.
  return context_.lock();
}

void LMRNView::setJSContext(KXPlugin* plugin) {
  std::lock_guard<std::mutex> g(mutex_);
  context_ = plugin;
}

// The getter returns a copy, which the caller may use after the lock is released.
#define LMR_NVIEW_PROPERTY(Type, getter, setter, member) \
  Type LMRNView::getter() const {                         \
    std::lock_guard<std::mutex> g(mutex_);                \
    return member;                                        \
  }                                                       \
  void LMRNView::setter(Type value) {                     \
    std::lock_guard<std::mutex> g(mutex_);                \
    member = std::move(value);                            \
  }

LMR_NVIEW_PROPERTY(std::optional<std::string>, viewName, setViewName, viewName_)
LMR_NVIEW_PROPERTY(std::optional<std::string>, viewUUID, setViewUUID, viewUUID_)
LMR_NVIEW_PROPERTY(std::optional<std::string>, jsCallbackId, setJsCallbackId, jsCallbackId_)
LMR_NVIEW_PROPERTY(std::optional<std::string>, identity, setIdentity, identity_)
LMR_NVIEW_PROPERTY(std::optional<vor::Json>, options, setOptions, options_)
LMR_NVIEW_PROPERTY(int, belongTo, setBelongTo, belongTo_)
LMR_NVIEW_PROPERTY(std::optional<std::string>, parent, setParent, parent_)

#undef LMR_NVIEW_PROPERTY

void LMRNView::layoutInContainer(CGRect container) {
  // A copy, so the lock is not held while onLayout_ runs; the mutex is not recursive, and a hook
  // that reads a property would deadlock.
  const std::optional<vor::Json> styles = options();
  CGRect f = frame();
  if (styles && styles->is_object()) {
    // A percentage counts against the given side of the container: "50%" for left in a container
    // 400 wide gives 200. A missing or unreadable value gives `current`.
    auto length = [&](const char* key, double reference, double current) {
      return KXPluginParamHelper::getLengthValue(KXPluginParamHelper::valueInDict(&*styles, key), reference)
          .value_or(current);
    };
    // As the core's native views: no style makes a view the renderer cannot allocate.
    const CGSize size = KXNativeView::cappedSize(
        {length("width", container.size.width, f.size.width), length("height", container.size.height, f.size.height)});
    f = CGRectMake(length("left", container.size.width, f.origin.x), length("top", container.size.height, f.origin.y),
                   size.width, size.height);
  }
  setFrame(f);
  onLayout_();
}
