// Web view queries (see KXUI.h); they run on the page thread and read only locked or
// atomic state of the window manager and its frames.
#include <cstdio>

#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/base/LMRKeys.h"
#include "core/base/QXJSON.h"
#include "plugins/ui/KXUI.h"
#include "plugins/ui/KXUIParams.h"
#include "runtime/Boxing.h"
#include "runtime/NSString.h"

using kxui::at;

namespace {

// Answers page questions about web views with a direct return value instead of a callback. Most
// methods find a frame, by the id in element 0 or by asking the window, and pass it to
// descriptorOrNull, which turns a missing frame into a null result. Two others return script text
// for the page to evaluate. Several distinguish "no such web view" from "nothing to report", so
// null, an empty string and an empty array are not interchangeable here.
rt::Ref<rt::Object> descriptorOrNull(const rt::Ref<LMRCoreAppFrame>& frame) {
  return frame ? LMRPluginResult::resultWithJSON(KXUI::warp(frame.get())) : LMRPluginResult::resultWithNull();
}

// The contents of a single-quoted script string: nothing in `text` can end it.
std::string scriptStringContents(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where plain char is signed the bytes of non-ASCII text would be negative
    // and fall under the c < 0x20 test.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '\'' || c == '"') {
      // The backslash itself is escaped as well; otherwise text ending in one would swallow the
      // closing quote. The name it's becomes it\'s.
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f || c == '<' || c == '>') {
      // Escaping angle brackets keeps text such as </script> from closing a surrounding script
      // element. '<' is 0x3c and becomes \x3c: four characters and the terminator, so the buffer
      // is large enough for any byte.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // The bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029, line separators that older
      // JavaScript engines treat as the end of a line, which is illegal inside a string literal.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Two bytes are skipped here and the loop's own step passes the third, so the whole sequence
      // is replaced once.
      i += 2;
    } else {
      // Other bytes from 0x80 up are copied one by one, which leaves UTF-8 sequences intact.
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

rt::Ref<rt::Object> KXUI::JSWindow_Sync_enumWindow(rt::Object*) {
  vor::Json list = vor::Json::array();
  if (LMRAppWindow* window = appWindow()) {
    for (const auto& f : window->allFrames()) {
      // Frames whose uuid starts with "HideControl" are kept from pages; the prefix may be
      // followed by anything. With no window at all the answer is an empty array.
      if (f->viewUUID().rfind("HideControl", 0) == 0) continue;
      list.push_back(warp(f.get()));
    }
  }
  return LMRPluginResult::resultWithArray(list);
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getTopWebview(rt::Object*) {
  LMRAppWindow* window = appWindow();
  return descriptorOrNull(window ? window->getTopWebview() : nullptr);
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getLaunchWebview(rt::Object*) {
  if (LMRAppWindow* window = appWindow()) {
    for (const auto& f : window->allFrames()) {
      // The first launch frame in the window's order wins, and the search stops there.
      if (f->kind() == LMRCoreAppFrame::kKindLaunch) return descriptorOrNull(f);
    }
  }
  return LMRPluginResult::resultWithNull();
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getSecondWebview(rt::Object*) {
  rt::Ref<LMRAppContext> ctx = appContext();
  return descriptorOrNull(ctx ? ctx->secondWebview() : nullptr);
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_currentWebview(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  return descriptorOrNull(frameWithId(at(&params, 0)));
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getSelfWindow(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return nullptr;
  // Built by appending: gcc 12 takes `"'" + text`'s inlined insert for an overlapping
  // copy (-Wrestrict).
  std::string id = "null";
  // A named web view gives a quoted, escaped string, while an unnamed one leaves the bare word
  // null, so the page can tell the two apart. Frame id w1 with name a'b returns {'uuid':'w1',
  // 'id':'a\'b'}.
  if (!frame->viewName().empty()) id.assign(1, '\'').append(scriptStringContents(frame->viewName())).push_back('\'');
  return rt::str("{'uuid':'" + scriptStringContents(frame->frameID()) + "', 'id':" + id + "}");
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getOption(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return nullptr;
  // The options are wrapped in a function that is called at once, so evaluating the text yields
  // the object. The parentheses make it an expression; {"top":0} becomes (function(){return
  // {"top":0};})();
  return rt::str("(function(){return " + qx_JSONFragment(frame->bulidJSOption()) + ";})();");
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getUrl(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  const vor::Json* id = at(&params, 0);
  // A missing or non-string id returns no result object at all, whereas a string id that matches
  // no web view gets an empty string.
  if (!id || !id->is_string()) return nullptr;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(id);
  return LMRPluginResult::resultWithString(frame ? frame->locationHrefSnapshot() : std::string());
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getTitle(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  const vor::Json* id = at(&params, 0);
  if (!id || !id->is_string()) return nullptr;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(id);
  // No web view: no title at all, which pages see as null (not "").
  if (!frame) return LMRPluginResult::resultWithNull();
  return LMRPluginResult::resultWithString(frame->docTitleSnapshot());
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_findWindowByName(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return LMRPluginResult::resultWithNull();
  const vor::Json* name = at(&params[1], 0);
  LMRAppWindow* window = appWindow();
  // An empty name is refused because unnamed web views report an empty viewName, so it could not
  // single one out.
  if (!window || !name || !name->is_string() || name->get<std::string>().empty()) {
    return LMRPluginResult::resultWithNull();
  }
  return descriptorOrNull(window->getFrameByName(name->get<std::string>()));
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_opener(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  // A web view that belongs to a group reports no opener, even if one is recorded.
  if (!frame || frame->belongTo() == LMRCoreAppFrame::kBelongToGroup) return LMRPluginResult::resultWithNull();
  std::string opener = frame->opener();
  if (opener.empty()) return LMRPluginResult::resultWithNull();
  vor::Json id = opener;
  return descriptorOrNull(frameWithId(&id));
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_opened(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  LMRAppWindow* window = appWindow();
  if (!frame || !window) return LMRPluginResult::resultWithNull();
  // The frame's own id is the search key: the window collects the web views recorded as opened by
  // it.
  return LMRPluginResult::resultWithArray(window->getOpendFrameAllInfo(frame->frameID()));
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_parent(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  // The parent is kept as an id, not as a pointer, so it is looked up again; if that web view is
  // gone by now, the answer is null.
  std::optional<std::string> parent = frame ? frame->parent() : std::nullopt;
  if (!parent) return LMRPluginResult::resultWithNull();
  vor::Json id = *parent;
  return descriptorOrNull(frameWithId(&id));
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_children(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  vor::Json list = vor::Json::array();
  if (frame) {
    for (const auto& child : frame->children(true)) {
      vor::Json entry = vor::Json::object();
      // Empty names and ids are left out of the entry, so the page finds the key missing instead
      // of an empty string.
      if (!child->viewName().empty()) entry[g_lmr_string_id] = child->viewName();
      if (!child->frameID().empty()) entry[g_lmr_string_uuid] = child->frameID();
      vor::Json extras = child->userData();
      // extras is present in each entry and is an object even when the user data is something
      // else, so pages can read its members without a check.
      entry[g_lmr_string_extras] = extras.is_object() ? extras : vor::Json::object();
      list.push_back(std::move(entry));
    }
  }
  return LMRPluginResult::resultWithArray(list);
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_getSubNViews(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  vor::Json list = vor::Json::array();
  if (frame) {
    // warp gets the address of this empty options object, so it is declared outside the loop and
    // outlives each call.
    const vor::Json none = vor::Json::object();
    for (const auto& view : frame->allSubNViews()) list.push_back(warp(view->viewUUID(), view->viewName(), &none));
  }
  return LMRPluginResult::resultWithArray(list);
}
