// Native views in web views (see KXUI.h). *id* is element 0 of the parameter list (a web
// view id), argument n element n of element 1.
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/engine/LMRFeatureList.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/base/LMRKeys.h"
#include "core/web/LMRNView.h"
#include "plugins/ui/KXUI.h"
#include "plugins/ui/KXUIParams.h"
#include "runtime/Boxing.h"
#include "runtime/NSString.h"
#include "runtime/Send.h"

using kxui::at;
using kxui::objectAt;
using kxui::stringAt;

// Creates native views by type name and attaches, finds and removes them in web views. A created
// view is handed to addWindowAppendView under the page's uuid; appending looks the child up in
// m_pWindowAppendView first and among the window's web views second. Views owned by other plugins
// are reached through runtime selectors, so those plugins need no shared header, merely a method
// of the right name. stateMutex_ guards the map, and lookups copy out a strong reference before
// unlocking. A failed step ends the action silently.
void KXUI::JSWindow_createView(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return;
  const vor::Json* args = at(&params, 1);
  std::optional<std::string> type = stringAt(args, 0);
  std::optional<std::string> uuid = stringAt(args, 1);
  std::optional<vor::Json> options = objectAt(args, 2);
  std::optional<std::string> callbackId = stringAt(args, 3);
  std::optional<std::string> className = type ? getViewInstance(*type) : std::nullopt;
  if (!className || className->empty()) return;
  rt::ClassInfo* cls = rt::getClass(*className);
  if (!cls || !cls->canAlloc()) return;
  rt::Ref<rt::Object> instance = cls->allocInstance();
  if (!instance) return;
  static const rt::SEL kInit = rt::sel("initWithOptions:");
  // allocInstance runs no initializer, so this is where the object receives its options. A class
  // without the method is used as allocated, and missing options are passed as null.
  if (rt::respondsTo(instance.get(), kInit)) {
    rt::Ref<rt::Object> boxedOptions = options ? rt::box(*options) : nullptr;
    rt::send<void>(instance.get(), kInit, boxedOptions.get());
  }
  auto* view = rt::cast<LMRNView>(instance.get());
  // An object that is not an LMRNView gets just the JS context, if it accepts one. It is not
  // registered under the uuid, and its name, callback and identity are not set.
  if (!view) {
    static const rt::SEL kContext = rt::sel("setJSContext:");
    if (rt::respondsTo(instance.get(), kContext)) rt::send<void>(instance.get(), kContext, static_cast<rt::Object*>(this));
    return;
  }
  view->setJSContext(this);
  // Without a uuid the view cannot be registered, so it is dropped when `instance` goes out of
  // scope unless something else has retained it.
  if (!uuid) return;
  addWindowAppendView(*uuid, view);
  if (options) {
    auto id = options->find(g_lmr_string_id);
    // The view's name is the "id" option, and a value that is not a string clears the name.
    // Without options the name is not touched.
    view->setViewName(id != options->end() && id->is_string() ? std::optional(id->get<std::string>()) : std::nullopt);
  }
  view->setViewUUID(uuid);
  view->setJsCallbackId(callbackId);
  view->setIdentity(type);
}

void KXUI::JSWindow_append(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return;
  const vor::Json* args = at(&params, 1);
  std::optional<std::string> kind = stringAt(args, 0);
  std::optional<std::string> childId = stringAt(args, 1);
  LMRAppWindow* window = appWindow();
  if (!window) return;
  // Groups are not views in the map: the window attaches them itself from the two ids, so none of
  // the child checks below apply.
  if (kind && *kind == "WebviewGroup") {
    std::optional<std::string> id = stringAt(&params, 0);
    if (childId && id) window->appendWebviewGroup(*childId, *id);
    return;
  }
  if (!childId) return;
  rt::Ref<LMRCoreAppFrame> parent = frameWithId(at(&params, 0));
  rt::Ref<UIView> child;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (m_pWindowAppendView) {
      auto it = m_pWindowAppendView->find(*childId);
      // Copying the reference keeps the view alive after the lock is released, even if its map
      // entry is removed meanwhile.
      if (it != m_pWindowAppendView->end()) child = it->second;
    }
  }
  // Reached when the id names no created view, so a created view wins over a web view with the
  // same id.
  if (!child) child = window->getFrameByIDWithOutClosing(*childId);
  if (!child) return;
  // A web view cannot hold itself or a web view it is inside of: refused before the
  // child leaves the window, or both would show nowhere.
  if (parent && (child == parent || parent->isDescendantOfView(child.get()))) return;
  if (child->superview()) {
    auto* frame = rt::cast<LMRCoreAppFrame>(child.get());
    // A child that is already shown can be moved only if it is a web view without a parent web
    // view. A native view that has a superview, or a web view inside another, stays where it is.
    if (!frame || frame->parent()) return;
    window->removeFrameFromParent(frame);
  }
  if (!parent) return;
  parent->appendNView(child.get(), *childId);
  // Layout is requested only if the append really attached the child, which its superview shows.
  if (child->superview()) parent->setNeedsLayout();
}

void KXUI::JSWindow_appendNativeView(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return;
  const vor::Json* args = at(&params, 1);
  std::optional<std::string> owner = stringAt(args, 0);
  std::optional<std::string> viewId = stringAt(args, 1);
  rt::Ref<LMRAppContext> ctx = appContext();
  if (!ctx || !viewId) return;
  // The window's own native views are tried first; the plugin named in argument 0 is asked only
  // when the window does not know the id, so the owner may be missing for views the window has.
  rt::Ref<UIView> view = ctx->appWindow()->getNativeViewById(*viewId);
  if (!view) {
    if (!owner) return;
    // The feature list is consulted before the plugin object is requested, so a name it does not
    // know ends the action.
    rt::Ref<KXPlugin> plugin = ctx->featureList()->getPuginInfo(*owner) ? ctx->feature()->getPluginObjFromName(*owner)
                                                                         : nullptr;
    static const rt::SEL kById = rt::sel("__getNativeViewById:");
    if (!plugin || !rt::respondsTo(plugin.get(), kById)) return;
    rt::Ref<NSString> text = rt::str(*viewId);
    // The plugin's answer is untyped, so the cast drops anything that is not a view.
    view = rt::cast<UIView>(rt::send<rt::Ref<rt::Object>>(plugin.get(), kById, text.get()));
    if (!view) return;
  }
  // Unlike JSWindow_append, which refuses a native view that is already shown, this one moves it
  // out of its present place.
  if (view->superview()) view->removeFromSuperview();
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  frame->appendNView(view.get(), *viewId);
  if (view->superview()) frame->setNeedsLayout();
}

// Shared by both remove actions, which differ only in where the view id sits in the argument list.
// Layout is applied again only if the web view really held that view, so an unknown id changes
// nothing.
void KXUI::removeNView(const vor::Json& params, size_t viewIdAt) {
  std::optional<std::string> viewId = stringAt(at(&params, 1), viewIdAt);
  if (!viewId) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (frame && frame->removedNViewById(*viewId)) frame->layoutApplyOptions();
}

void KXUI::JSWindow_remove(rt::Object* boxed) { removeNView(rt::unbox(boxed), 0); }

// Argument 0 is the owning plugin, as in JSWindow_appendNativeView, so the view id is argument 1:
// [web view id, [owner, view id]].
void KXUI::JSWindow_removeNativeView(rt::Object* boxed) { removeNView(rt::unbox(boxed), 1); }

void KXUI::JSWindow_removeFromParent(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> child = frameWithId(at(&params, 0));
  if (!child) return;
  std::optional<std::string> parentId = child->parent();
  if (!parentId) return;
  // frameWithId takes a JSON id as pages send it, so the parent's id is wrapped first.
  vor::Json id = *parentId;
  if (rt::Ref<LMRCoreAppFrame> parent = frameWithId(&id)) parent->removedNView(child.get());
}

void KXUI::JSWindow_updateSubNViews(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.empty()) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  const vor::Json* args = at(&params, 1);
  const vor::Json* views = at(args, 0);
  if (!frame || !args || !args->is_array() || !views || !views->is_array()) return;
  frame->updateSubNViews(*views);
}

rt::Ref<rt::Object> KXUI::JSWindow_findViewById(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return nullptr;
  std::optional<std::string> viewId = stringAt(at(&params, 1), 0);
  if (!viewId) return nullptr;
  rt::Ref<UIView> view;
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    if (m_pWindowAppendView) {
      auto it = m_pWindowAppendView->find(*viewId);
      if (it != m_pWindowAppendView->end()) view = it->second;
    }
  }
  vor::Json out = vor::Json::object();
  if (auto* created = rt::cast<LMRNView>(view.get())) {
    // Only what the view can tell is written: a view without options gives a result with no
    // "option" key, not a null one. The web view branch below writes all three keys.
    if (auto v = created->identity()) out["identity"] = *v;
    if (auto v = created->viewUUID()) out["uuid"] = *v;
    if (auto v = created->options()) out["option"] = *v;
  } else if (view) {
    return nullptr;  // a view of the plugin's that tells nothing of itself
  } else if (rt::Ref<LMRCoreAppFrame> frame = frameWithId(&params[1][0])) {
    out["identity"] = frame->identity();
    out["uuid"] = frame->viewUUID();
    out["option"] = frame->options();
  } else {
    return nullptr;
  }
  return LMRPluginResult::resultWithJSON(out);
}

// Asks the "NativeObj" plugin for a view, first by its id and then, if that gives no view, by its
// JS id. The first method is required and the second is optional: a plugin lacking
// __getNativeViewById: yields null without the other being tried.
rt::Ref<UIView> KXUI::__getNativeView(const std::string& viewId) {
  rt::Ref<LMRAppContext> ctx = appContext();
  if (!ctx || !ctx->featureList()->getPuginInfo("NativeObj")) return nullptr;
  rt::Ref<KXPlugin> nativeObj = ctx->feature()->getPluginObjFromName("NativeObj");
  static const rt::SEL kById = rt::sel("__getNativeViewById:");
  static const rt::SEL kByJSId = rt::sel("__getNativeViewByJSId:");
  if (!nativeObj || !rt::respondsTo(nativeObj.get(), kById)) return nullptr;
  rt::Ref<NSString> text = rt::str(viewId);
  rt::Ref<UIView> view = rt::cast<UIView>(rt::send<rt::Ref<rt::Object>>(nativeObj.get(), kById, text.get()));
  if (!view && rt::respondsTo(nativeObj.get(), kByJSId)) {
    view = rt::cast<UIView>(rt::send<rt::Ref<rt::Object>>(nativeObj.get(), kByJSId, text.get()));
  }
  return view;
}
