/*
 * Turns a page's calls into work on native views: a selector table maps action names to member
 * functions, which read their arguments by position from a KXMethod. View actions look the view up
 * through the application window on every call, and an id that finds nothing ends the action
 * without effect. Creation and restyling go through shared helpers, and draw items travel with an
 * options object that names a web view under "_A". The synchronous queries wait for the main
 * thread, copy what they need there and build the answer afterwards.
 */
#include "plugins/nativeobj/KXNativeObj.h"

#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/data/QXLocalizable.h"

// A page names an action without the trailing colon: calling "save" reaches the entry "save:". The
// colon marks the single KXMethod argument, so a renamed member function can keep its page name by
// leaving the string alone.
RT_DEFINE(KXNativeObj, KXPlugin, [](auto& b) {
  b.template method<&KXNativeObj::View>("View:")
      .template method<&KXNativeObj::crateSubNViews>("crateSubNViews:")
      .template method<&KXNativeObj::updateSubNViews>("updateSubNViews:")
      .template method<&KXNativeObj::Navigationbar>("Navigationbar:")
      .template method<&KXNativeObj::setStyle>("setStyle:")
      .template method<&KXNativeObj::show>("show:")
      .template method<&KXNativeObj::hide>("hide:")
      .template method<&KXNativeObj::view_close>("view_close:")
      .template method<&KXNativeObj::view_reset>("view_reset:")
      .template method<&KXNativeObj::view_restore>("view_restore:")
      .template method<&KXNativeObj::addEventListener>("addEventListener:")
      .template method<&KXNativeObj::setEventListener>("setEventListener:")
      .template method<&KXNativeObj::interceptTouchEvent>("interceptTouchEvent:")
      .template method<&KXNativeObj::setTouchEventRect>("setTouchEventRect:")
      .template method<&KXNativeObj::updateFromHtml>("updateFromHtml:")
      .template method<&KXNativeObj::isVisible>("isVisible:")
      .template method<&KXNativeObj::getViewById>("getViewById:")
      .template method<&KXNativeObj::Bitmap>("Bitmap:")
      .template method<&KXNativeObj::bitmapRecycle>("bitmapRecycle:")
      .template method<&KXNativeObj::clear>("clear:")
      .template method<&KXNativeObj::load>("load:")
      .template method<&KXNativeObj::loadBase64Data>("loadBase64Data:")
      .template method<&KXNativeObj::save>("save:")
      .template method<&KXNativeObj::captureWebview>("captureWebview:")
      .template method<&KXNativeObj::toBase64Data>("toBase64Data:")
      .template method<&KXNativeObj::getItems>("getItems:")
      .template method<&KXNativeObj::getBitmapById>("getBitmapById:")
      .template method<&KXNativeObj::drawText>("drawText:")
      .template method<&KXNativeObj::drawRichText>("drawRichText:")
      .template method<&KXNativeObj::view_drawRect>("view_drawRect:")
      .template method<&KXNativeObj::drawInput>("drawInput:")
      .template method<&KXNativeObj::drawBitmap>("drawBitmap:")
      .template method<&KXNativeObj::view_draw>("view_draw:")
      .template method<&KXNativeObj::view_clearRect>("view_clearRect:")
      .template method<&KXNativeObj::setInputFocusById>("setInputFocusById:")
      .template method<&KXNativeObj::setImages>("setImages:")
      .template method<&KXNativeObj::addImages>("addImages:")
      .template method<&KXNativeObj::getInputFocusById>("getInputFocusById:")
      .template method<&KXNativeObj::getInputValueById>("getInputValueById:")
      .template method<&KXNativeObj::currentImageIndex>("currentImageIndex:")
      .template method<&KXNativeObj::startAnimation>("startAnimation:")
      .template method<&KXNativeObj::clearAnimation>("clearAnimation:")
      .template method<&KXNativeObj::view_animate>("view_animate:")
      .template method<[](KXNativeObj* self, NSString* id) {
        // The id may be null and is tested before utf8() is called. The empty Ref is spelled out
        // so that both branches have the same type.
        return id ? self->nativeViewById(id->utf8()) : rt::Ref<KXNativeView>();
      }>("__getNativeViewById:")
      .template method<[](KXNativeObj* self, NSString* id) {
        return id ? self->nativeViewByJSId(id->utf8()) : rt::Ref<KXNativeView>();
      }>("__getNativeViewByJSId:")
      .template method<[](KXNativeObj* self, NSString* id) {
        // The match ignores letter case, so asking for "TWO" finds the bitmap made as "two".
        return id ? self->bitmapById(id->utf8()) : rt::Ref<KXBitmapObj>();
      }>("__getBitmapById:")
      .template method<[](KXNativeObj* self, rt::Object* view, int64_t action) { self->drag_view(view, action); }>(
          "drag_view:doAction:");
})

namespace {

using P = KXPluginParamHelper;

// No value means that the helper found no text at this position. Most callers stop then; View
// passes a missing page id on, because a view may have none.
std::optional<std::string> textAt(KXMethod* method, size_t index) {
  return P::getStringValue(method->getArgumentAtIndex(index));
}

// The result is borrowed from the call's arguments and must not be kept after the call. A value of
// another kind, such as an array or a string, counts as absent, so callers need only a null test.
const vor::Json* dictAt(KXMethod* method, size_t index) {
  const vor::Json* v = method->getArgumentAtIndex(index);
  return v && v->is_object() ? v : nullptr;
}

// A null pointer becomes an empty optional, while a pointer to a JSON null becomes an optional
// that holds null.
std::optional<vor::Json> copyOf(const vor::Json* v) {
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

KXNativeObj::~KXNativeObj() = default;

// Animations are cleared first, which puts the views they moved back. No page call stands behind
// this one, hence the null method.
void KXNativeObj::onDestroy() {
  clearAnimation(nullptr);
  // Taken after clearAnimation has returned, so that call runs without this mutex held.
  std::lock_guard<std::mutex> g(bitmapsMutex_);
  _bitmapObjs.reset();
}

// The context is held only for this call and the window comes back as a raw pointer. Callers
// therefore fetch it for each use and test it for null.
LMRAppWindow* KXNativeObj::appWindow() const {
  rt::Ref<LMRAppContext> app = appContext();
  return app ? app->appWindow() : nullptr;
}

std::string KXNativeObj::baseURL() const {
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  return frame ? frame->baseURL() : std::string();
}

// A missing window gives null just as an unknown id does, so callers test once for both.
rt::Ref<KXNativeView> KXNativeObj::nativeViewById(const std::string& viewUUID) const {
  LMRAppWindow* w = appWindow();
  return w ? w->getNativeViewById(viewUUID) : nullptr;
}

rt::Ref<KXNativeView> KXNativeObj::nativeViewByJSId(const std::string& jsId) const {
  LMRAppWindow* w = appWindow();
  return w ? w->getNativeViewByJSId(jsId) : nullptr;
}

// Argument 0 is skipped because view actions carry the native id second. Anything but text there
// yields null, and the action then does nothing.
rt::Ref<KXNativeView> KXNativeObj::viewOfCall(KXMethod* method) const {
  auto id = textAt(method, 1);
  return id ? nativeViewById(*id) : nullptr;
}

vor::Json KXNativeObj::optionsWithJSexecWebviewId(const std::optional<std::string>& webviewId) {
  vor::Json options = vor::Json::object();
  // An empty string still counts as an id and is stored; only an absent value leaves the key out.
  if (webviewId) options["_A"] = *webviewId;
  return options;
}

// Without a text type the styles are handed to the window as they came. With one, the window gets
// a copy that also holds the base URL: {"left": 1} becomes {"left": 1, base URL key: frame's base
// URL}. If the styles are missing or no object, the copy starts empty and holds the base URL
// alone.
rt::Ref<KXNativeView> KXNativeObj::createNativeViewById(const std::string& viewUUID,
                                                        const std::optional<std::string>& jsId,
                                                        const vor::Json* styles, const vor::Json* items,
                                                        const vor::Json* type, const vor::Json& options) {
  LMRAppWindow* w = appWindow();
  if (!w) return nullptr;
  std::optional<vor::Json> givenStyles = copyOf(styles);
  std::optional<std::string> viewType;
  // A type of another kind is ignored: the view is made as if none had been given.
  if (type && type->is_string()) {
    vor::Json copy = styles && styles->is_object() ? *styles : vor::Json::object();
    // Written after the copy, so it replaces a value that the page may have put under the same
    // key.
    copy[g_lmr_string_baseURL] = baseURL();
    givenStyles = std::move(copy);
    viewType = type->get<std::string>();
  }
  rt::Ref<KXNativeView> view = w->createNativeViewById(viewUUID, jsId, givenStyles, viewType);
  // Set before the items are drawn, so that the view already has its context during drawing.
  view->setContext(this);
  drawItems(items, view.get(), options);
  return view;
}

// The page id comes first in the call and the native id second, the reverse of the helper's
// parameters. Items and type are passed unchecked because the helper copes with other kinds
// itself.
void KXNativeObj::View(KXMethod* method) {
  auto uuid = textAt(method, 1);
  if (!uuid) return;
  createNativeViewById(*uuid, textAt(method, 0), dictAt(method, 2), method->getArgumentAtIndex(3),
                       method->getArgumentAtIndex(4), optionsWithJSexecWebviewId(method->htmlID()));
}

void KXNativeObj::crateSubNViews(KXMethod* method) {
  LMRAppWindow* w = appWindow();
  if (!w || !method->arguments()) return;
  for (const vor::Json& d : *method->arguments()) {
    if (!d.is_object()) continue;
    auto jsId = P::getStringValueInDict(&d, g_lmr_string_id);
    // A description without "uuid" gets a generated id. The same id serves for creating the view
    // and for appending it to the frame, so it has to be settled here.
    std::string uuid = P::getStringValueInDict(&d, g_lmr_string_uuid).value_or(KXObject::genUUID("N__nativeView"));
    const vor::Json* styles = P::valueInDict(&d, g_lmr_string_styles);
    // Styles that are no object are dropped and the view is still made, just without them.
    if (styles && !styles->is_object()) styles = nullptr;
    rt::Ref<LMRCoreAppFrame> frame = w->getFrameByID(method->htmlID());
    // A frame with a non-empty opener() passes that id on instead of its own: with opener "1", a
    // call from frame "2" draws with {"_A": "1"}. Without a frame or an opener the caller's id is
    // used.
    std::string execId = frame && !frame->opener().empty() ? frame->opener() : method->htmlID();
    rt::Ref<KXNativeView> view = createNativeViewById(uuid, jsId, styles, P::valueInDict(&d, "tags"),
                                                      P::valueInDict(&d, g_lmr_string_type),
                                                      optionsWithJSexecWebviewId(execId));
    if (!view) continue;
    view->setContext(this);
    view->addFeatureMask(2);
    // Without a frame the view has been made and drawn all the same, but is appended to none.
    if (frame) frame->appendNView(view.get(), uuid);
  }
}

// The new options are stored before the layout call, so that the layout works from them. A view
// that belongs to neither a frame nor the window only has its options changed.
void KXNativeObj::restyle(KXNativeView* view, const vor::Json* styles) {
  if (!view || !styles || !styles->is_object()) return;
  view->setOptions(*styles);
  LMRAppWindow* w = appWindow();
  if (!w) return;
  if (view->belongTo() == KXNativeView::kBelongToFrame) {
    // The parent is optional and is read only when present. If its frame can't be found, the
    // layout step is left out.
    rt::Ref<LMRCoreAppFrame> frame = view->parent() ? w->getFrameByID(*view->parent()) : nullptr;
    if (frame) frame->layoutNView(view);
  } else if (view->belongTo() == KXNativeView::kBelongToAppWindow) {
    w->layoutNView(view);
  }
}

// Views are found here by their page id, not by the native id the single-view actions use. An
// entry that is no object, lacks "id" or names no view is skipped, and the rest are still handled.
void KXNativeObj::updateSubNViews(KXMethod* method) {
  if (!method->arguments()) return;
  for (const vor::Json& d : *method->arguments()) {
    if (!d.is_object()) continue;
    auto jsId = P::getStringValueInDict(&d, g_lmr_string_id);
    rt::Ref<KXNativeView> view = jsId ? nativeViewByJSId(*jsId) : nullptr;
    if (!view) continue;
    restyle(view.get(), P::valueInDict(&d, g_lmr_string_styles));
    drawItems(P::valueInDict(&d, "tags"), view.get(), optionsWithJSexecWebviewId(method->htmlID()));
  }
}

void KXNativeObj::Navigationbar(KXMethod* method) {
  LMRAppWindow* w = appWindow();
  auto uuid = textAt(method, 1);
  auto frameID = textAt(method, 3);
  if (!w || !uuid || !frameID) return;
  const vor::Json* styles = dictAt(method, 2);
  rt::Ref<KXNativeView> existing = nativeViewById(*uuid);
  // Only an existing navigation bar is reused, and it takes the new styles without its "tags"
  // being drawn. Another kind of view under this id does not stop the creation below.
  if (existing && rt::isKindOf<KXNativeNavigationbar>(existing.get())) {
    existing->setOptions(copyOf(styles));
    return;
  }
  // This copy must outlive drawItems, which gets a pointer to the "tags" inside it. For a bar the
  // tags sit within the styles, whereas a sub view's description holds them beside the styles.
  vor::Json copy = styles ? *styles : vor::Json::object();
  rt::Ref<KXNativeView> bar = w->createNavigationbarById(*uuid, copy, *frameID, this);
  bar->setContext(this);
  rt::Ref<LMRCoreAppFrame> frame = w->getFrameByID(*frameID);
  std::string execId = frame && !frame->opener().empty() ? frame->opener() : method->htmlID();
  drawItems(P::valueInDict(&copy, "tags"), bar.get(), optionsWithJSexecWebviewId(execId));
  // Without a frame the bar exists and has its items, but is neither appended nor laid out here.
  if (frame) {
    frame->appendNView(bar.get(), *uuid);
    frame->layoutNView(bar.get());
  }
}

// The argument goes on unchecked because restyle ignores anything that is no object.
void KXNativeObj::setStyle(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) restyle(view.get(), method->getArgumentAtIndex(2));
}

// This action, hide and view_close only resolve the id; the change itself is the window's work,
// which drag_view reaches by the same three calls.
void KXNativeObj::show(KXMethod* method) {
  rt::Ref<KXNativeView> view = viewOfCall(method);
  if (view && appWindow()) appWindow()->showNView(view.get());
}

void KXNativeObj::hide(KXMethod* method) {
  rt::Ref<KXNativeView> view = viewOfCall(method);
  if (view && appWindow()) appWindow()->hiddenNView(view.get());
}

void KXNativeObj::view_close(KXMethod* method) {
  rt::Ref<KXNativeView> view = viewOfCall(method);
  if (view && appWindow()) appWindow()->closeNView(view.get());
}

void KXNativeObj::view_reset(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) view->resetDraw();
}

void KXNativeObj::view_restore(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) view->restore();
}

void KXNativeObj::addEventListener(KXMethod* method) {
  rt::Ref<KXNativeView> view = viewOfCall(method);
  auto event = textAt(method, 2);
  auto callback = textAt(method, 3);
  // The calling web view's id goes along with the callback id. If view, event or callback is
  // missing, nothing is registered.
  if (view && event && callback) view->addEvent(*event, *callback, method->htmlID());
}

void KXNativeObj::setEventListener(KXMethod* method) {
  rt::Ref<KXNativeView> view = viewOfCall(method);
  auto event = textAt(method, 2);
  auto callback = textAt(method, 3);
  if (view && event && callback) view->setEvent(*event, *callback, method->htmlID());
}

void KXNativeObj::interceptTouchEvent(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) {
    // A missing flag counts as true, so a page can switch interception on by naming the view
    // alone.
    view->interceptTouchEvent(P::getBoolValue(method->getArgumentAtIndex(2), true));
  }
}

void KXNativeObj::setTouchEventRect(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) view->setTouchEventRect(method->getArgumentAtIndex(2));
}

void KXNativeObj::updateFromHtml(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) view->updateFromHtml(method->getArgumentAtIndex(2));
}

rt::Ref<rt::Object> KXNativeObj::isVisible(KXMethod* method) {
  // Views and their state belong to the main thread, where the calls made before this
  // one have run by then (a view made by the previous call is found).
  rt::Ref<KXNativeView> view;
  bool visible = false;
  // Capturing locals by reference works because this call returns only after the block has run.
  LMRCore::syncRunInMainThread([&] {
    view = viewOfCall(method);
    // A known view that has no superview gives false, not null; null is kept for an id that finds
    // nothing.
    visible = view && view->superview() && !view->isHidden();
  });
  if (!view) return LMRPluginResult::resultWithNull();
  return LMRPluginResult::resultWithBool(visible);
}

rt::Ref<rt::Object> KXNativeObj::getViewById(KXMethod* method) {
  auto jsId = textAt(method, 0);
  rt::Ref<KXNativeView> view;
  vor::Json styles;
  LMRCore::syncRunInMainThread([&] {
    view = jsId ? nativeViewByJSId(*jsId) : nullptr;
    // Copied on the main thread, so that the JSON below is built without touching the view's
    // options again. A view without options reports {}.
    if (view) styles = view->options().value_or(vor::Json::object());
  });
  if (!view) return LMRPluginResult::resultWithNull();
  // A missing name or identity becomes an empty string, so the page finds all four keys in every
  // non-null answer.
  vor::Json d = {{"id", view->viewName().value_or("")},
                 {"uuid", view->viewUUID()},
                 {"type", view->identity().value_or("")},
                 {"styles", styles.is_null() ? vor::Json::object() : styles}};
  return LMRPluginResult::resultWithJSON(d);
}

void KXNativeObj::drag_view(rt::Object* object, int64_t action) {
  // An object of another class yields null here, and the call then does nothing.
  auto* view = rt::cast<KXNativeView>(object);
  LMRAppWindow* w = appWindow();
  if (!view || !w) return;
  switch (action) {
    case 2: w->showNView(view); break;
    case 3: w->hiddenNView(view); break;
    case 4: w->closeNView(view); break;
    default: break;
  }
}

void KXNativeObj::toSucessCallbackInWebview(std::string_view callbackId, std::string_view webviewId,
                                            const vor::Json& json, bool keepCallback) {
  auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, json);
  // Has to be set before toCallback sends the result.
  r->setKeepCallback(keepCallback);
  toCallback(callbackId, r.get(), webviewId);
}

// The codes listed belong to this plugin, and the rest, such as -4, go to the base class. A number
// added here hides a base message with the same number.
std::string KXNativeObj::errorMsgWithCode(int code) {
  const char* text = nullptr;
  switch (code) {
    case 9: text = "Not 'DataUrl' data"; break;
    case 10: text = "Unsupported image data"; break;
    case 11: text = "No image data"; break;
    case 12: text = "Image data conversion failed"; break;
    case 13: text = "The specified bitmap object was not found"; break;
    case KXBitmapObj::kTooManyPixels: text = "The bitmaps would hold too many pixels"; break;
    default: return KXPlugin::errorMsgWithCode(code);
  }
  // The English text doubles as the lookup key, so rewording it above also changes which
  // translation is found.
  return QXLocalizable::devLocalizedStringForKey(text);
}
