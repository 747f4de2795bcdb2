/*
 * Answers native view lookups by forwarding an id, either the view's own or the page's, to the
 * application's window, and gives an empty reference when the id or the application context is
 * missing.
 */
#include "core/app/LMRAppContext.h"
#include "plugins/ui/testing/KXUITestSupport.h"
#include "runtime/NSString.h"

RT_DEFINE(UITestNativeObj, KXPlugin, [](auto& b) {
  b.template method<[](UITestNativeObj* self, NSString* id) {
    return id ? self->byId(id->utf8()) : rt::Ref<KXNativeView>();
  }>("__getNativeViewById:")
      .template method<[](UITestNativeObj* self, NSString* id) {
        return id ? self->byJSId(id->utf8()) : rt::Ref<KXNativeView>();
      }>("__getNativeViewByJSId:");
})

rt::Ref<KXNativeView> UITestNativeObj::byId(const std::string& id) const {
  // The local reference holds the context for the length of the lookup.
  rt::Ref<LMRAppContext> ctx = appContext();
  return ctx ? ctx->appWindow()->getNativeViewById(id) : nullptr;
}

rt::Ref<KXNativeView> UITestNativeObj::byJSId(const std::string& id) const {
  rt::Ref<LMRAppContext> ctx = appContext();
  return ctx ? ctx->appWindow()->getNativeViewByJSId(id) : nullptr;
}
