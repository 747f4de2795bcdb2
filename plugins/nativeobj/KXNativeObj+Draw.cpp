// The drawing actions of the native view plugin (see KXNativeObj.h).
#include <strings.h>

#include "core/engine/H5CoreTool.h"
#include "core/engine/KWPathUtil.h"
#include "core/views/KXNVInputControl.h"
#include "core/views/KXNativeImageSliderView.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRKeys.h"
#include "plugins/nativeobj/KXNativeObj.h"

namespace {

using P = KXPluginParamHelper;

// Tag names ignore case, so "IMG" and "img" select the same branch in drawItems.
bool tagIs(const std::string& tag, const char* name) { return ::strcasecmp(tag.c_str(), name) == 0; }

// Turns a value of the wrong JSON type into null, so later code has just one "not given" case to
// handle.
const vor::Json* dictOrNull(const vor::Json* v) { return v && v->is_object() ? v : nullptr; }

}  // namespace

// Returns a copy of the input styles marked with the web view they belong to. The "_A" value of
// the options is written to "wid", replacing any "wid" the page put there; options without "_A"
// leave the styles as given.
vor::Json KXNativeObj::processInputStyle(const vor::Json* styles, const vor::Json& options) {
  vor::Json marked = styles && styles->is_object() ? *styles : vor::Json::object();
  if (const vor::Json* wid = P::valueInDict(&options, "_A")) marked["wid"] = *wid;
  return marked;
}

void KXNativeObj::drawTextIn(KXNativeView* view, const std::string& text, bool rich, const vor::Json* rect,
                             const vor::Json* styles, const std::optional<std::string>& drawID,
                             const vor::Json& extra) {
  // A copy, because the family may be replaced below and the caller's styles must stay unchanged.
  vor::Json newStyles = styles && styles->is_object() ? *styles : vor::Json::object();
  if (auto fontSrc = P::getStringValueInDict(&newStyles, g_lmr_string_fontSrc)) {
    // Page paths reach the font library only inside the readable roots.
    if (auto path = KWPathUtil::h5Path2SysPath(*fontSrc, baseURL(), appContext().get())) {
      // The resolved path is the cache key, so different page spellings that resolve to the same
      // path share one entry. A cached "name" is used as the family without loading the font
      // again.
      vor::Json cached = LMRCore::getItemForKey(*path);
      if (auto name = P::getStringValueInDict(&cached, "name")) {
        newStyles[g_lmr_string_family] = *name;
      } else if (auto family = H5CoreTool::dynamicLoadFont(*path)) {
        // Stored under the same key the lookup above uses. If the path does not resolve or the
        // font does not load, the family given by the page stays in effect.
        LMRCore::setItem(H5CoreTool::dynamicLoadFontMeta(*path), *path);
        newStyles[g_lmr_string_family] = *family;
      }
    }
  }
  view->drawText(text, rich, dictOrNull(rect), newStyles, drawID, extra);
}

// Hands a bitmap to the view in one of two forms: the image itself if it is in memory, otherwise a
// function that fetches it when called. That function holds a reference to the bitmap, so clearing
// the bitmap before the fetch does not invalidate it.
void KXNativeObj::drawBitmapImage(KXNativeView* view, const rt::Ref<KXBitmapObj>& bitmap, const vor::Json* sprite,
                                  const vor::Json* position, const std::optional<std::string>& drawID,
                                  const vor::Json& extra) {
  if (bitmap->imgObjInMemory()) return view->drawImage(bitmap->imgObj(), sprite, position, drawID, extra);
  // Read back from its file: a page-named image, never decoded on the main thread.
  view->drawImage(std::function<rt::Ref<UIImage>()>([bitmap] { return bitmap->imgObj(); }), sprite, position, drawID,
                  extra);
}

// Accepts two kinds of source: a string is a page path, an object with "__id__" names a bitmap
// held by this plugin.
void KXNativeObj::drawBitmapIn(KXNativeView* view, const vor::Json* source, const vor::Json* sprite,
                               const vor::Json* position, const std::optional<std::string>& drawID,
                               const vor::Json& extra) {
  if (source && source->is_string()) {
    auto path = KWPathUtil::h5Path2SysPath(source->get<std::string>(), baseURL(), appContext().get());
    if (path) return view->drawImage(*path, sprite, position, drawID, extra);
  } else if (auto id = P::getStringValueInDict(dictOrNull(source), "__id__")) {
    if (rt::Ref<KXBitmapObj> bitmap = bitmapById(*id)) return drawBitmapImage(view, bitmap, sprite, position, drawID, extra);
  }
  // Reached by an unresolved path, an unknown bitmap and any other source. The view still receives
  // the draw call with its id and position, only with no image.
  view->drawImage(rt::Ref<UIImage>(), sprite, position, drawID, extra);
}

// Draws a list of page items in array order, choosing the view call by tag. Entries that are not
// objects, and tags none of the branches know, are skipped without stopping the rest.
void KXNativeObj::drawItems(const vor::Json* items, KXNativeView* view, const vor::Json& options) {
  if (!items || !items->is_array() || !view) return;
  // The options travel with the image, rect and text draws under "_options". Input items do not
  // get this; they receive the options through processInputStyle instead.
  const vor::Json extra = {{"_options", options}};
  for (const vor::Json& item : *items) {
    if (!item.is_object()) continue;
    std::optional<std::string> tag = P::getStringValueInDict(&item, g_lmr_string_tag);
    std::optional<std::string> drawID = P::getStringValueInDict(&item, g_lmr_string_id);
    const vor::Json* position = dictOrNull(P::getJSONValueInDict(&item, g_lmr_string_position));
    // An item without a tag counts as an image.
    if (!tag || tagIs(*tag, "img")) {
      drawBitmapIn(view, P::valueInDict(&item, g_lmr_string_src), dictOrNull(P::valueInDict(&item, "sprite")),
                   position, drawID, extra);
    } else if (tagIs(*tag, "rect")) {
      const vor::Json* rectStyles = dictOrNull(P::valueInDict(&item, "rectStyles"));
      // "rectStyles" takes precedence over the plain colour, and white is used when neither is
      // given.
      vor::Json fill = rectStyles ? *rectStyles
                                  : vor::Json(P::getStringValueInDict(&item, g_lmr_string_color, "#FFFFFF"));
      view->drawRect(position, &fill, drawID, extra);
    } else if (tagIs(*tag, "font") || tagIs(*tag, "richtext")) {
      // Styles inside draw items are drawn as given (not marked with a web view).
      drawTextIn(view, P::getStringValueInDict(&item, g_lmr_string_text, ""), tagIs(*tag, "richtext"), position,
                 dictOrNull(P::valueInDict(&item, "textStyles")), drawID, extra);
    } else if (tagIs(*tag, "input")) {
      view->newInputControl(position, processInputStyle(dictOrNull(P::valueInDict(&item, "inputStyles")), options),
                            drawID);
    }
  }
}

// Common body of drawText and drawRichText. The action's own arguments start at 2: text,
// rectangle, styles, draw id. A missing text is drawn as an empty one.
void KXNativeObj::drawTextAction(KXMethod* method, bool rich) {
  rt::Ref<KXNativeView> view = viewOfCall(method);
  if (!view) return;
  const vor::Json* styles = method->getArgumentAtIndex(4);
  vor::Json marked = vor::Json::object();
  if (styles && styles->is_object()) {
    marked = *styles;
    // Set after the copy, so it replaces a "wid" sent by the page. It is added only when styles
    // were given; otherwise the styles stay an empty object.
    marked["wid"] = method->htmlID();
  }
  drawTextIn(view.get(), P::getStringValue(method->getArgumentAtIndex(2)).value_or(""), rich,
             method->getArgumentAtIndex(3), &marked, P::getStringValue(method->getArgumentAtIndex(5)),
             vor::Json::object());
}

void KXNativeObj::drawText(KXMethod* method) { drawTextAction(method, false); }
void KXNativeObj::drawRichText(KXMethod* method) { drawTextAction(method, true); }

void KXNativeObj::view_drawRect(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) {
    // The page sends the styles as argument 2 and the rectangle as argument 3, while drawRect
    // takes the rectangle first, so the swapped order here is needed.
    view->drawRect(method->getArgumentAtIndex(3), method->getArgumentAtIndex(2),
                   P::getStringValue(method->getArgumentAtIndex(4)));
  }
}

void KXNativeObj::drawInput(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) {
    // The options come from the same helper as in view_draw, so an input drawn alone and one drawn
    // from a list are marked in the same way.
    view->newInputControl(method->getArgumentAtIndex(2),
                          processInputStyle(dictOrNull(method->getArgumentAtIndex(3)),
                                            optionsWithJSexecWebviewId(method->htmlID())),
                          P::getStringValue(method->getArgumentAtIndex(4)));
  }
}

void KXNativeObj::drawBitmap(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) {
    drawBitmapIn(view.get(), method->getArgumentAtIndex(2), method->getArgumentAtIndex(3),
                 method->getArgumentAtIndex(4), P::getStringValue(method->getArgumentAtIndex(5)),
                 vor::Json::object());
  }
}

void KXNativeObj::view_draw(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) {
    drawItems(method->getArgumentAtIndex(2), view.get(), optionsWithJSexecWebviewId(method->htmlID()));
  }
}

void KXNativeObj::view_clearRect(KXMethod* method) {
  if (rt::Ref<KXNativeView> view = viewOfCall(method)) {
    const vor::Json* id = method->getArgumentAtIndex(3);
    // Stays unset when the argument is missing or null. A given value without usable text becomes
    // an empty id instead, so clearRect can tell the two cases apart.
    std::optional<std::string> drawID;
    if (id && !id->is_null()) drawID = P::getStringValue(id, std::string());
    view->clearRect(method->getArgumentAtIndex(2), drawID);
  }
}

void KXNativeObj::setInputFocusById(KXMethod* method) {
  rt::Ref<KXNativeView> view = viewOfCall(method);
  auto drawID = P::getStringValue(method->getArgumentAtIndex(2));
  const vor::Json* focus = method->getArgumentAtIndex(3);
  // The focus flag has to be a number: 0 takes the focus away and any other number gives it. Any
  // other type is ignored.
  if (!view || !drawID || !focus || !focus->is_number()) return;
  if (rt::Ref<KXNVInputControl> control = view->getDrawByID(*drawID)) control->setFocus(focus->get<double>() != 0);
}

rt::Ref<rt::Object> KXNativeObj::getInputFocusById(KXMethod* method) {
  bool focused = false;
  // View lookups and control reads happen on the main thread. Capturing by reference works because
  // the call waits for the block, so the locals outlive it. A view or control that is not found
  // reads as not focused.
  LMRCore::syncRunInMainThread([&] {
    rt::Ref<KXNativeView> view = viewOfCall(method);
    auto drawID = P::getStringValue(method->getArgumentAtIndex(2));
    rt::Ref<KXNVInputControl> control = view && drawID ? view->getDrawByID(*drawID) : nullptr;
    focused = control && control->hasFocus();
  });
  return LMRPluginResult::resultWithBool(focused);
}

rt::Ref<rt::Object> KXNativeObj::getInputValueById(KXMethod* method) {
  // Unset means that no control was found and is returned as null, which the page can tell from
  // the empty string of an empty field.
  std::optional<std::string> value;
  LMRCore::syncRunInMainThread([&] {
    rt::Ref<KXNativeView> view = viewOfCall(method);
    auto drawID = P::getStringValue(method->getArgumentAtIndex(2));
    rt::Ref<KXNVInputControl> control = view && drawID ? view->contentView()->getDrawByID(*drawID) : nullptr;
    if (control) value = control->slaveView()->text();
  });
  if (!value) return LMRPluginResult::resultWithNull();
  return LMRPluginResult::resultWithString(*value);
}

void KXNativeObj::setImagesAction(KXMethod* method, bool append) {
  rt::Ref<KXNativeView> view = viewOfCall(method);
  const vor::Json* list = method->getArgumentAtIndex(2);
  // The view is not tested before the cast, so the one check on `slider` covers both a missing
  // view and a view of another kind.
  auto* slider = rt::cast<KXNativeImageSliderView>(view.get());
  if (!slider || !list || !list->is_array()) return;
  // The base URL goes along so that the slider can resolve relative image paths in the list.
  slider->setContentImages(*list, baseURL(), append);
}

// With append false the given list is set as the slider's images; addImages passes true to extend
// them.
void KXNativeObj::setImages(KXMethod* method) { setImagesAction(method, false); }
void KXNativeObj::addImages(KXMethod* method) { setImagesAction(method, true); }

rt::Ref<rt::Object> KXNativeObj::currentImageIndex(KXMethod* method) {
  // Kept optional because 0 is a valid index: a view that is missing or is no slider gives null
  // rather than 0.
  std::optional<int64_t> index;
  LMRCore::syncRunInMainThread([&] {
    rt::Ref<KXNativeView> view = viewOfCall(method);
    if (auto* slider = rt::cast<KXNativeImageSliderView>(view.get())) index = slider->currentImageIndex();
  });
  if (!index) return LMRPluginResult::resultWithNull();
  return LMRPluginResult::resultWithInt(*index);
}
