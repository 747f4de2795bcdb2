// Web view creation and visibility (see KXUI.h).
#include <cmath>

#include "core/web/H5CoreWebviewCreateOptins.h"
#include "core/engine/KWPathUtil.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/app/LMRCore.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/base/LMRKeys.h"
#include "plugins/ui/KXUI.h"
#include "plugins/ui/KXUIParams.h"
#include "runtime/Boxing.h"
#include "runtime/NSString.h"
#include "runtime/Send.h"

using kxui::at;

namespace {

// Gives the element only if it has the wanted type. Every T but std::string takes the object
// branch, so with vor::Json an array or a number reads as missing.
template <class T>
std::optional<T> typedAt(const vor::Json* list, size_t i) {
  const vor::Json* v = at(list, i);
  if constexpr (std::is_same_v<T, std::string>) {
    if (v && v->is_string()) return v->get<std::string>();
  } else {
    if (v && v->is_object()) return *v;
  }
  return std::nullopt;
}

// Milliseconds as a number, or as a string's leading number (a non-numeric string
// reads 0); negative or non-finite values read 0. Nothing for other types.
std::optional<double> secondsOf(const vor::Json* v) {
  if (!v) return std::nullopt;
  double ms;
  if (v->is_number()) {
    ms = v->get<double>();
  } else if (v->is_string()) {
    const std::string s = v->get<std::string>();
    char* end = nullptr;
    // Text after the number is ignored: "300ms" reads 300 and gives 0.3 seconds. For "fast"
    // nothing is read, end stays at the start, and the value is 0.
    ms = std::strtod(s.c_str(), &end);
    if (end == s.c_str()) ms = 0;
  } else {
    return std::nullopt;
  }
  // strtod also accepts "inf" and "nan", so the check is needed for strings as well as for
  // numbers.
  if (!std::isfinite(ms) || ms < 0) ms = 0;
  return ms / 1000.0;
}

}  // namespace

void KXUI::JSWindow_NWindow(rt::Object* params) {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  // The run mode is tested only at this entry; __JSWindow_NWindow itself does not look at it.
  if (core && core->runMode() == LMRCore::kRunModeNoPageWindows) return;
  (void)__JSWindow_NWindow(rt::unbox(params), true);
}

rt::Ref<LMRCoreAppFrame> KXUI::__JSWindow_NWindow(const vor::Json& params, bool immediatelyLoad) {
  if (!params.is_array() || params.size() < 2) return nullptr;
  rt::Ref<LMRAppContext> ctx = appContext();
  if (!ctx) return nullptr;
  const vor::Json* args = &params[1];
  std::optional<std::string> url, callbackId, baseURL;
  std::optional<vor::Json> styles, extras;
  // The order is url, styles, callback id, base url, extras. An element of the wrong type counts
  // as missing, and a web view is created even without a url, with an empty one.
  if (args->is_array()) {
    url = typedAt<std::string>(args, 0);
    styles = typedAt<vor::Json>(args, 1);
    callbackId = typedAt<std::string>(args, 2);
    baseURL = typedAt<std::string>(args, 3);
    if (args->size() >= 5) extras = typedAt<vor::Json>(args, 4);
    // Taken out of the copy, so the user data set below never carries an id.
    if (extras) extras->erase(g_lmr_string_id);
  }
  // An id already taken names another web view: creating over it would hand the page
  // that web view's extras and callbacks.
  if (params[0].is_string() && ctx->appWindow()->getFrameByID(params[0].get<std::string>())) return nullptr;
  rt::Ref<H5CoreWebviewCreateOptins> options = H5CoreWebviewCreateOptins::createOptions();
  if (baseURL) options->setBaseUrl(KWPathUtil::getUpOneLevelUrl(*baseURL));
  if (params[0].is_string()) options->setUUID(params[0].get<std::string>());
  options->setName(std::nullopt);
  options->setStyels(styles);
  // The calling page is recorded as the opener; the callback set below is tied to the same page.
  options->setOpenedWebviewId(JSFrameContextID());
  options->setImmediatelyLoad(immediatelyLoad);
  rt::Ref<LMRCoreAppFrame> frame = ctx->createWebview(url.value_or(""), options.get());
  if (!frame) return nullptr;
  // Without extras the user data is set to JSON null, not left as it was.
  frame->setUserData(extras ? *extras : vor::Json(nullptr));
  frame->setCallBack(JSFrameContextID(), callbackId);
  return frame;
}

// Expects extras such as {"capture": {"__uuid__": "..."}}. A missing or wrongly typed step gives
// null, and so does a view that is no KXNativeView.
rt::Ref<KXNativeView> KXUI::getNativeViewInExtras(const vor::Json* extras, const std::string& key) {
  if (!extras || !extras->is_object()) return nullptr;
  auto it = extras->find(key);
  if (it == extras->end() || !it->is_object()) return nullptr;
  std::optional<std::string> uuid = KXPluginParamHelper::getStringValueInDict(&*it, "__uuid__");
  if (!uuid) return nullptr;
  // Views named in extras are the native view plugin's.
  return rt::cast<KXNativeView>(__getNativeView(*uuid));
}

void KXUI::JSWindow_show(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  LMRAppWindow* window = appWindow();
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  // A frame that belongs to a group is not shown on its own.
  if (!window || !frame || frame->belongTo() == LMRCoreAppFrame::kBelongToGroup) return;
  // Detaching it here leaves it without a superview, so it takes the last branch below and is
  // shown as a new frame, with its animation.
  if (frame->superview() && frame->belongTo() == LMRCoreAppFrame::kBelongToNone) frame->removeFromSuperview();

  const vor::Json* args = at(&params, 1);
  std::string type;
  // Used only when the arguments are no array. With an array, a missing duration becomes the
  // frame's own.
  double duration = 0.3;
  std::optional<std::string> relativeTo;
  vor::Json context;
  if (args && args->is_array()) {
    type = typedAt<std::string>(args, 0).value_or("");
    duration = secondsOf(at(args, 1)).value_or(frame->duration());
    relativeTo = typedAt<std::string>(args, 2);
    if (args->size() >= 4) {
      // Holds the callback id through the animation; without one it stays JSON null.
      if (auto cb = typedAt<std::string>(args, 3)) context = *cb;
    }
    if (args->size() >= 5) {
      if (rt::Ref<KXNativeView> view = getNativeViewInExtras(at(args, 4), "capture")) {
        // Taken out of the window first. A view that still has a superview after that belongs
        // elsewhere and is not moved into the frame.
        window->removeFormUIStrack(view.get());
        if (!view->superview()) {
          frame->appendFllowNView(view.get());
          if (view->isHidden()) view->setHidden(false);
        }
      }
    }
  }
  // Looked up by name, while the frame to show is found by id.
  rt::Ref<LMRCoreAppFrame> assign = relativeTo ? window->getFrameByName(*relativeTo) : nullptr;

  if (frame->superview() && frame->isHidden()) {
    // A hidden frame that is still attached is detached first and then shown with its animation,
    // like one that was never attached.
    frame->removeFromSuperview();
    window->setFrameHidden(frame.get(), false, false);  // the show tells the plugins
    window->showFrame(frame.get(), type, duration, assign.get(), nullptr, this, context);
  } else if (frame->superview()) {
    // An attached, visible frame is only put in place again, without animation. This showFrame
    // gets no context, so the end is reported by hand on the next line, unless delayShowFrame says
    // the show is put off.
    frame->removeFromSuperview();
    window->showFrame(frame.get());
    if (!window->delayShowFrame(frame.get())) animationDidEnd(nullptr, true, context);
  } else {
    window->setFrameHidden(frame.get(), false, false);  // the show tells the plugins
    window->showFrame(frame.get(), type, duration, assign.get(), nullptr, this, context);
  }
  frame->setNeedsDisplay();
}

void KXUI::JSWindow_showBehind(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  // The second argument is the id of the frame to go behind. Without it nothing happens, while an
  // id that finds no frame passes null to showFrame.
  std::optional<std::string> behindId = typedAt<std::string>(at(&params, 1), 1);
  if (!behindId) return;
  LMRAppWindow* window = appWindow();
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!window || !frame) return;
  rt::Ref<LMRCoreAppFrame> behind = window->getFrameByIDWithOutClosing(*behindId);
  // The frame leaves its present place first, so that showFrame can put it in at the new one.
  if (frame->superview()) window->removeFrameFromParent(frame.get());
  // No animation, no delegate and no context, so no callback follows.
  window->showFrame(frame.get(), g_lmr_string_none, 0, nullptr, behind.get(), nullptr, nullptr);
}

void KXUI::JSWindow_setVisible(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  const vor::Json* id = at(&params, 0);
  const vor::Json* flag = at(at(&params, 1), 0);
  // Only a real true shows the frame. The number 1 hides it, though setContentVisible takes it as
  // true.
  bool visible = flag && flag->is_boolean() && flag->get<bool>();
  LMRAppWindow* window = appWindow();
  if (!window || !id || !id->is_string()) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(id);
  window->setFrame(frame.get(), visible);
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_isVisible(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  const vor::Json* id = at(&params, 0);
  if (!id || !id->is_string()) return LMRPluginResult::resultWithNull();
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(id);
  // Being in the view tree is not enough: the frame must belong somewhere and not be marked
  // hidden. An unknown id answers false, an id that is no string answers null.
  return LMRPluginResult::resultWithBool(frame && frame->isInViewTree() &&
                                         frame->belongTo() != LMRCoreAppFrame::kBelongToNone &&
                                         !frame->isHiddenState());
}

namespace {

// What hide and close have in common: the animation's name and its length in seconds.
struct HideArgs {
  std::string type;
  double duration;
};

}  // namespace

// Does more than read: it also moves the view named under "capture" into the frame. Call it once
// per request and just before the frame is hidden or closed. An empty result means that the
// request must be dropped.
static std::optional<HideArgs> hideArgs(KXUI* self, const vor::Json& params, const rt::Ref<LMRCoreAppFrame>& frame,
                                        LMRAppWindow* window) {
  if (!params.is_array() || params.size() != 2 || !frame || !window ||
      frame->belongTo() == LMRCoreAppFrame::kBelongToGroup) {
    return std::nullopt;
  }
  HideArgs out{"", frame->duration()};
  const vor::Json* args = &params[1];
  if (args->is_array()) {
    out.type = typedAt<std::string>(args, 0).value_or("");
    // A missing duration, or one of another type, keeps the frame's own. "500" gives 0.5 seconds
    // and -5 gives 0.
    if (auto s = secondsOf(at(args, 1))) out.duration = *s;
    if (rt::Ref<KXNativeView> view = self->getNativeViewInExtras(at(args, 2), "capture")) {
      window->removeFormUIStrack(view.get());
      // The view joins the frame so that it leaves along with it. Unlike show, this does not
      // unhide it.
      if (!view->superview()) frame->appendFllowNView(view.get());
    }
  }
  return out;
}

void KXUI::JSWindow_hide(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  LMRAppWindow* window = appWindow();
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  auto a = hideArgs(this, params, frame, window);
  if (!a) return;
  window->hideFrame(frame.get(), a->type, a->duration);
}

void KXUI::JSWindow_close(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  LMRAppWindow* window = appWindow();
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  auto a = hideArgs(this, params, frame, window);
  if (!a) return;
  // Both the frame and its web engine are stopped from laying out before closeFrame starts, so the
  // content is not laid out again while it closes.
  frame->setPreventLayout(true);
  frame->webEngine()->setPreventLayout(true);
  window->closeFrame(frame.get(), a->type, a->duration);
}
