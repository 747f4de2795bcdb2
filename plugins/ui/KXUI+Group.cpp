// Groups of web views, drags and paired animations (see KXUI.h); the window manager
// runs them.
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/base/LMRKeys.h"
#include "plugins/ui/KXUI.h"
#include "plugins/ui/KXUIParams.h"
#include "runtime/Boxing.h"
#include "runtime/Method.h"
#include "runtime/Send.h"

using kxui::at;
using kxui::valueOrNull;

// Turns page calls into calls on the window manager. The page-facing methods unbox a parameter
// list whose element 1 holds the arguments, and they end silently when there is no app window.
// Creating a group also stores a callback on the calling page's own web view under the group id;
// selecting an index later finds the group by that same id. drag_view takes a view and an action
// number instead, and applies the action to that view.
void KXUI::JSWindow_createGroup(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  std::optional<std::string> groupId = KXPluginParamHelper::getStringValue(at(&params, 0));
  LMRAppWindow* window = appWindow();
  if (!groupId || !window) return;
  const vor::Json* args = at(&params, 1);
  std::vector<rt::Ref<LMRCoreAppFrame>> members;
  if (const vor::Json* list = at(args, 0); list && list->is_array()) {
    for (const vor::Json& member : *list) {
      // Entries that resolve to no web view are left out, so a list of three with one unknown
      // entry passes on two frames.
      if (rt::Ref<LMRCoreAppFrame> frame = __JSWindow_NWindow(member, false)) members.push_back(frame);
    }
  }
  // The callback is stored under the group id before createWebviewGroup runs, so it is already in
  // place for whatever the creation sets off.
  if (rt::Ref<LMRCoreAppFrame> own = JSFrameContext()) {
    own->setCallBack(*groupId, KXPluginParamHelper::getStringValue(at(args, 2)));
  }
  window->createWebviewGroup(valueOrNull(at(args, 1)), *groupId, std::move(members));
}

void KXUI::JSWindow_setSelectIndex(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  // Only an integer number selects: strings and fractions read as the default.
  const vor::Json* v = at(at(&params, 1), 0);
  int64_t index = v && v->is_number_integer() ? KXPluginParamHelper::getIntValue(v, -1) : -1;
  // -1 doubles as the mark for "no usable index", so a page that really sends -1 ends here too,
  // while other negative integers go on to the group.
  if (index == -1) return;
  std::optional<std::string> groupId = KXPluginParamHelper::getStringValue(at(&params, 0));
  LMRAppWindow* window = appWindow();
  if (!groupId || !window) return;
  if (rt::Ref<LMRWebviewGroup> group = window->getWebviewGroupByID(*groupId)) group->setSelectIndex(index);
}

void KXUI::JSWindow_drag(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  LMRAppWindow* window = appWindow();
  if (!window) return;
  const vor::Json* args = at(&params, 1);
  window->dragWebview(valueOrNull(at(&params, 0)), valueOrNull(at(args, 0)), valueOrNull(at(args, 1)),
                      valueOrNull(at(args, 2)), valueOrNull(at(args, 3)), this);
}

void KXUI::JSWindow_startAnimation(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  LMRAppWindow* window = appWindow();
  if (!window) return;
  const vor::Json* args = at(&params, 1);
  std::optional<std::string> cb = KXPluginParamHelper::getStringValue(at(args, 3));
  window->animationWithWebview(valueOrNull(at(args, 0)), valueOrNull(at(args, 1)), this,
                               cb ? vor::Json(*cb) : vor::Json());
}

void KXUI::drag_view(rt::Object* view, int64_t action) {
  if (!view) return;
  if (auto* frame = rt::cast<LMRCoreAppFrame>(view)) {
    LMRAppWindow* window = appWindow();
    if (!window) return;
    // Holds a reference until the method returns: taking the frame out of its superview or closing
    // it may drop the last other one while `frame` is still in use.
    rt::Ref<LMRCoreAppFrame> keep(frame);
    switch (action) {
      case 2:
        window->setFrameHidden(frame, false, false);  // the show tells the plugins
        frame->removeFromSuperview();
        window->showFrame(frame);
        break;
      case 3:
        window->hideFrame(frame, g_lmr_string_none, 0);
        break;
      case 4:
        window->closeFrame(frame, g_lmr_string_none, 0);
        break;
      default:
        break;
    }
    return;
  }
  // Other views get the action number unchanged, but only if their class implements this method;
  // the view is both the receiver and the first argument.
  rt::SEL sel = rt::selIfKnown("drag_view:doAction:");
  if (sel && rt::findMethod(view->isa(), sel)) rt::send<void>(view, sel, view, action);
}
