/*
 * Turns JSON lines of kind "dialog", "menu", "preview" and "waiting" into acts on the overlay now
 * on screen. A handler checks the fields of the line first, then looks the overlay up, then acts;
 * it returns nothing on success and the reason for the refusal otherwise. While the program loads,
 * a static initializer registers the handlers with the page channel, each with a wait condition,
 * so that a line sent too early can wait for its overlay. No overlay is remembered between lines:
 * the views, or SimulatedUser, are asked again for each one.
 */
#include "plugins/nativeui/NativeUIWorldEvent.h"

#include <cstdio>
#include <functional>

#include "core/channel/LMRPageChannel.h"
#include "core/data/QXKWDate.h"
#include "core/app/LMRAppContext.h"
#include "core/views/KXNativeImageSliderView.h"
#include "core/app/LMRUIWaitingView.h"
#include "core/app/LMRAppWindow.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UIWindow.h"

namespace vor {

namespace {

// Brings a dialog's Result into the form the handlers return: success becomes nullopt, a failure
// its message.
std::optional<std::string> failed(const Result<void>& r) {
  if (r.ok()) return std::nullopt;
  return r.error().message;
}

// Null means the key is absent. A key that holds JSON null still gives a pointer, so
// {"click":null} counts as present and is then refused because it is not true. The pointer leads
// into `line` and is good only as long as that lives.
const Json* member(const Json& line, const char* key) {
  auto it = line.find(key);
  return it == line.end() ? nullptr : &*it;
}

// The topmost view of class T that `wanted` accepts, searched front to back through
// every window.
template <class T, class Pred>
rt::Ref<T> findShown(const Pred& wanted) {
  std::function<rt::Ref<T>(UIView*)> search = [&](UIView* v) -> rt::Ref<T> {
    // Hiding a view hides its whole subtree, so nothing below it can be on screen.
    if (v->isHidden()) return nullptr;
    const auto& subs = v->subviews();
    // Later subviews are drawn over earlier ones, hence the reverse walk. The children come before
    // the view itself because they lie on top of it.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      if (auto found = search(it->get())) return found;
    }
    if (auto* t = rt::cast<T>(v); t && wanted(*t)) return rt::Ref<T>(t);
    return nullptr;
  };
  auto windows = UIApplication::sharedApplication()->windows();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (auto found = search(it->get())) return found;
  }
  return nullptr;
}

rt::Ref<KXNativeImageSliderView> shownPreview() {
  return findShown<KXNativeImageSliderView>([](const KXNativeImageSliderView& v) { return v.isPreviewImage(); });
}

rt::Ref<LMRUIWaitingView> shownWaitingView() {
  return findShown<LMRUIWaitingView>([](const LMRUIWaitingView& v) { return v.isShowing(); });
}

LMRAppWindow* window() {
  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  return app ? app->appWindow() : nullptr;
}

//   {"world":"menu","choose":1} | {"click":true} | {"dismiss":true}
std::optional<std::string> handleMenu(const Json& line) {
  const Json* choose = member(line, "choose");
  const Json* click = member(line, "click");
  const Json* dismiss = member(line, "dismiss");
  // Exactly one act per line: "choose" with "click" adds up to 2 and is refused, and so is a line
  // with none, which adds up to 0.
  if ((choose ? 1 : 0) + (click ? 1 : 0) + (dismiss ? 1 : 0) != 1) {
    return "a menu line does one of \"choose\", \"click\" and \"dismiss\"";
  }
  if (choose && !choose->is_number_integer()) return "\"choose\" must be an item index (an integer)";
  if ((click && *click != true) || (dismiss && *dismiss != true)) return "\"click\" and \"dismiss\" must be true";
  LMRAppWindow* w = window();
  if (!w || !w->isMenuShown()) return "no menu is shown";
  if (click) {
    w->simulateMenuClick();
  } else if (dismiss) {
    w->dismissMenu();
  } else if (!w->simulateMenuChoose(choose->get<int64_t>())) {
    // The choice has already failed here. The count is fetched just for the message, and a missing
    // store counts as 0 items.
    size_t n = w->showMenuStore() ? w->showMenuStore()->menuItemArray.size() : 0;
    return "the menu has no item " + std::to_string(choose->get<int64_t>()) + " (it has " + std::to_string(n) + ")";
  }
  return std::nullopt;
}

//   {"world":"preview","longPress":0} | {"close":true}
std::optional<std::string> handlePreview(const Json& line) {
  const Json* press = member(line, "longPress");
  const Json* close = member(line, "close");
  if ((press ? 1 : 0) + (close ? 1 : 0) != 1) return "a preview line does one of \"longPress\" and \"close\"";
  if (press && !press->is_number_integer()) return "\"longPress\" must be an image index (an integer)";
  if (close && *close != true) return "\"close\" must be true";
  // The strong reference keeps the view alive through the calls below, even if closing it releases
  // it elsewhere.
  rt::Ref<KXNativeImageSliderView> preview = shownPreview();
  if (!preview) return "no image preview is shown";
  if (close) {
    preview->exitBroswerMode();
  } else if (!preview->simulateLongPress(press->get<int64_t>())) {
    return "the preview has no image " + std::to_string(press->get<int64_t>());
  }
  return std::nullopt;
}

//   {"world":"waiting","dismiss":true}
std::optional<std::string> handleWaiting(const Json& line) {
  const Json* dismiss = member(line, "dismiss");
  // One test covers both the missing key and a value other than true.
  if (!dismiss || *dismiss != true) return "a waiting line needs \"dismiss\": true";
  rt::Ref<LMRUIWaitingView> view = shownWaitingView();
  if (!view) return "no waiting view is shown";
  view->hideBySelf();
  return std::nullopt;
}

// One the user has answered may still be leaving the screen: the next line is meant for
// the dialog that comes after it.
bool dialogShown() {
  // topDialog returns a bare pointer; `keep` holds the object behind it for as long as `d` is
  // used.
  rt::Ref<rt::Object> keep;
  SimulatedDialog* d = SimulatedUser::topDialog(keep);
  return d && !d->simulatedAnswered();
}
bool menuShown() {
  LMRAppWindow* w = window();
  return w && w->isMenuShown();
}

// Runs during static initialization; the bool exists just to give the registrations a place to
// run. The refusal text given to each waitsFor is the one its handler returns when the overlay is
// missing, so the two must be changed together.
const bool registered = [] {
  auto noDialog = LMRPageChannel::waitsFor(dialogShown, handleDialogWorldEvent, "no dialog is shown", "a dialog");
  LMRPageChannel::registerWorldEvent("dialog", handleDialogWorldEvent,
                                     [noDialog](const Json& line) -> std::optional<std::string> {
                                       // With an answered dialog still on its way out,
                                       // dialogShown() is false while topDialog() finds something,
                                       // so the line stays waiting for "a dialog". With a fresh
                                       // dialog, or none, the ordinary condition decides.
                                       rt::Ref<rt::Object> keep;
                                       // The handler would act on the answered one: not asked.
                                       if (!dialogShown() && SimulatedUser::topDialog(keep)) return "a dialog";
                                       return noDialog(line);
                                     });
  LMRPageChannel::registerWorldEvent("menu", handleMenu,
                                     LMRPageChannel::waitsFor(menuShown, handleMenu, "no menu is shown", "the title-bar menu"));
  LMRPageChannel::registerWorldEvent(
      "preview", handlePreview,
      LMRPageChannel::waitsFor([] { return static_cast<bool>(shownPreview()); }, handlePreview,
                               "no image preview is shown", "an image preview"));
  LMRPageChannel::registerWorldEvent(
      "waiting", handleWaiting,
      LMRPageChannel::waitsFor([] { return static_cast<bool>(shownWaitingView()); }, handleWaiting,
                               "no waiting view is shown", "a waiting view"));
  return true;
}();

}  // namespace

// The whole line is checked before a dialog is looked up, so a malformed field is reported as such
// whatever is on screen. "text" is left out of the count of acts because it may accompany one:
// {"text":"Ann","tap":0} has one act, {"text":"Ann"} none, and both pass.
std::optional<std::string> handleDialogWorldEvent(const Json& line) {
  auto field = [&](const char* key) -> const Json* {
    auto it = line.find(key);
    return it == line.end() ? nullptr : &*it;
  };
  const Json* tap = field("tap");
  const Json* text = field("text");
  const Json* cancel = field("cancel");
  const Json* date = field("date");
  const Json* time = field("time");
  const Json* pick = field("pick");
  const Json* backdrop = field("backdrop");
  int acts = (tap ? 1 : 0) + (cancel ? 1 : 0) + (date ? 1 : 0) + (time ? 1 : 0) + (pick ? 1 : 0) + (backdrop ? 1 : 0);
  if (acts > 1) {
    return "a dialog line does one of \"tap\", \"cancel\", \"date\", \"time\", \"pick\" and \"backdrop\"";
  }
  if (acts == 0 && !text) {
    return "a dialog line needs \"tap\", \"text\", \"cancel\", \"date\", \"time\", \"pick\" or \"backdrop\"";
  }
  if (backdrop && *backdrop != true) return "\"backdrop\" must be true";
  if (pick && !(pick->is_array() && pick->size() == 2 && (*pick)[0].is_number_integer() &&
                (*pick)[1].is_number_integer())) {
    return "\"pick\" must be [column, row] (two integers)";
  }
  if (tap && !tap->is_number_integer()) return "\"tap\" must be a button index (an integer)";
  if (text && !text->is_string()) return "\"text\" must be a string";
  if (cancel && !(cancel->is_boolean() && cancel->get<bool>())) return "\"cancel\" must be true";
  // Serves as the flag for the date act too: it has a value only if "date" was present and could
  // be parsed.
  std::optional<double> when;
  if (date) {
    if (date->is_string()) when = QXKWDate::parseDate(date->get<std::string>());
    if (!when) return "\"date\" must be \"yyyy/MM/dd HH:mm:ss\" or \"yyyy/MM/dd\"";
  }
  int h = 0, m = 0, s = 0;
  if (time) {
    bool ok = false;
    if (time->is_string()) {
      const std::string& t = time->get_ref<const std::string&>();
      int used = 0;
      // %n stores how many characters were read and is not counted in sscanf's result, so
      // comparing it with the length refuses trailing text. "09:30:15" gives 3 fields and used 8,
      // and passes at once. "09:30" gives 2 fields in the first try, then passes the second with
      // used 5 and s set back to 0. "7" fails both.
      ok = (std::sscanf(t.c_str(), "%2d:%2d:%2d%n", &h, &m, &s, &used) == 3 && static_cast<size_t>(used) == t.size()) ||
           (s = 0, used = 0,
            std::sscanf(t.c_str(), "%2d:%2d%n", &h, &m, &used) == 2 && static_cast<size_t>(used) == t.size());
    }
    if (!ok) return "\"time\" must be \"HH:mm\" or \"HH:mm:ss\"";
  }

  rt::Ref<rt::Object> keep;
  SimulatedDialog* dialog = SimulatedUser::topDialog(keep);
  if (!dialog) return "no dialog is shown";
  // Leaving the screen: a second answer would go nowhere, silently.
  if (dialog->simulatedAnswered()) return "the " + dialog->simulatedKind() + " shown last was answered already";
  // Typing comes before the act, since a tap may close the dialog. If the text is refused, the act
  // is not tried.
  if (text) {
    if (auto why = failed(dialog->simulateTypeText(text->get<std::string>()))) return why;
  }
  if (tap) return failed(dialog->simulateTap(tap->get<int64_t>()));
  if (cancel) return failed(dialog->simulateCancel());
  if (when) return failed(dialog->simulatePickDate(*when));
  if (time) return failed(dialog->simulatePickTime(h, m, s));
  if (pick) return failed(dialog->simulatePickRow((*pick)[0].get<int64_t>(), (*pick)[1].get<int64_t>()));
  if (backdrop) return failed(dialog->simulateBackdropTap());
  return std::nullopt;
}

}  // namespace vor
