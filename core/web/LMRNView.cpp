#include "core/web/LMRNView.h"

#include "core/engine/KXPlugin.h"
#include "runtime/Boxing.h"

RT_DEFINE(LMRNView, UIView, [](auto& b) { b.template method<&LMRNView::initWithOptions>("initWithOptions:"); })

void LMRNView::initWithOptions(rt::Object* options) {
  setOptions(options ? std::optional<vor::Json>(rt::unbox(options)) : std::nullopt);
}

rt::Ref<KXPlugin> LMRNView::JSContext() const {
  std::lock_guard<std::mutex> g(mutex_);
  return context_.lock();
}

void LMRNView::setJSContext(KXPlugin* plugin) {
  std::lock_guard<std::mutex> g(mutex_);
  context_ = plugin;
}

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

#undef LMR_NVIEW_PROPERTY
