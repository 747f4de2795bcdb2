// Classes that the window plugin's tests configure: a created view kind, a stand-in of
// the video plugin (the native-view lookup by player id) and a plugin without a lookup.
#include "core/app/LMRAppContext.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/web/LMRNView.h"
#include "plugins/ui/testing/KXUITestSupport.h"
#include "runtime/NSString.h"

RT_DEFINE(UITestNView, LMRNView, [](auto&) {})

RT_DEFINE(UITestVideo, KXPlugin, [](auto& b) {
  b.template method<[](UITestVideo* self, NSString* id) {
    return id ? self->playerView(id->utf8()) : rt::Ref<UIView>();
  }>("__getNativeViewById:");
})

RT_DEFINE(UITestNoLookup, KXPlugin, [](auto&) {})

void UITestVideo::onAppFrameContentShown(LMRCoreAppFrame* frame, bool shown) {
  contentShown.emplace_back(frame->frameID(), shown);
}

rt::Ref<UIView> UITestVideo::playerView(const std::string& id) {
  if (id != "player1") return nullptr;
  if (!player_) player_ = rt::make<UIView>();
  return player_;
}

RT_DEFINE(UITestNativeObjByJSIdOnly, KXPlugin, [](auto& b) {
  b.template method<[](UITestNativeObjByJSIdOnly* self, NSString* id) {
    rt::Ref<LMRAppContext> ctx = self->appContext();
    return id && ctx ? ctx->appWindow()->getNativeViewByJSId(id->utf8()) : rt::Ref<KXNativeView>();
  }>("__getNativeViewByJSId:");
})
