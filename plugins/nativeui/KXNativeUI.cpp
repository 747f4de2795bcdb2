// The plugin's set-up, teardown and records, and the alert dialogs (alert, confirm,
// prompt). Action sheets: KXNativeUISheet.cpp; pickers: KXNativeUIPickers.cpp.
#include "plugins/nativeui/KXNativeUI.h"

#include <algorithm>
#include <utility>

#include "core/engine/KWDeviceOSInfo.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/app/QXCoreAlertManager.h"
#include "core/data/QXLocalizable.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIWindow.h"

// Maps selector names, looked up at run time, to the C++ methods. Callers depend on the strings,
// so renaming a method must leave its string alone; "_NativeObj_close:" already differs from its
// method's name. The cast on `showPicker` selects the overload that takes a `KXMethod*`.
RT_DEFINE(KXNativeUI, KXPlugin, [](auto& b) {
  b.template method<&KXNativeUI::alert>("alert:")
      .template method<&KXNativeUI::confirm>("confirm:")
      .template method<&KXNativeUI::prompt>("prompt:")
      .template method<&KXNativeUI::actionSheet>("actionSheet:")
      .template method<&KXNativeUI::NativeObj_close>("_NativeObj_close:")
      .template method<&KXNativeUI::pickDate>("pickDate:")
      .template method<&KXNativeUI::pickTime>("pickTime:")
      .template method<&KXNativeUI::toast>("toast:")
      .template method<&KXNativeUI::closeToast>("closeToast:")
      .template method<&KXNativeUI::WaitingView>("WaitingView:")
      .template method<&KXNativeUI::WaitingView_setTitle>("WaitingView_setTitle:")
      .template method<&KXNativeUI::WaitingView_close>("WaitingView_close:")
      .template method<&KXNativeUI::closeWaiting>("closeWaiting:")
      .template method<&KXNativeUI::showMenu>("showMenu:")
      .template method<&KXNativeUI::hideMenu>("hideMenu:")
      .template method<&KXNativeUI::isTitlebarVisible>("isTitlebarVisible:")
      .template method<&KXNativeUI::setTitlebarVisible>("setTitlebarVisible:")
      .template method<&KXNativeUI::getTitlebarHeight>("getTitlebarHeight:")
      .template method<&KXNativeUI::setUiStyle>("setUiStyle:")
      .template method<&KXNativeUI::previewImage>("previewImage:")
      .template method<&KXNativeUI::closePreviewImage>("closePreviewImage:")
      .template method<static_cast<void (KXNativeUI::*)(KXMethod*)>(&KXNativeUI::showPicker)>("showPicker:")
      .template method<&KXNativeUI::updatePicker>("updatePicker:");
})

namespace {

constexpr auto at = &KXPluginParamHelper::valueAtIndex;

// An empty result leaves the default to the caller: `alert` uses an empty title but the localized
// "OK" for its button.
std::optional<std::string> stringAt(const vor::Json* list, size_t i) { return KXPluginParamHelper::getStringValue(at(list, i)); }

std::string localized(const char* key) { return QXLocalizable::userLocalizedStringForKey(key); }

// Makes exactly one title per element, so a button's index is also its index in the page's array.
// Elements that are not strings are converted rather than skipped, which would shift the later
// ones: ["Yes", 5, null] gives "Yes", "5" and "". Anything but an array gives no titles.
std::vector<std::string> titlesOf(const vor::Json* buttons) {
  std::vector<std::string> titles;
  if (buttons && buttons->is_array()) {
    for (const auto& b : *buttons) titles.push_back(KXNativeUI::textForm(b));
  }
  return titles;
}

}  // namespace

KXNativeUI::~KXNativeUI() {
  // `tearDown` sets the token to 0 when it removes the observer, so this acts only if that has not
  // happened yet.
  if (closeWaitingToken_) vor::NotificationCenter::defaultCenter().removeObserver(closeWaitingToken_);
  // Views the window still holds must not call back into a plugin that is gone.
  if (m_pWaitingView) {
    m_pWaitingView->setWaitingViewDelegate(nullptr);
    m_pWaitingView->removeFromSuperview();
  }
  for (const auto& weak : previews_) {
    if (rt::Ref<KXNativeImageSliderView> slider = weak.lock()) slider->setDelegate(nullptr);
  }
}

// Strings are returned without quotes and null becomes empty; everything else is shown as its JSON
// text, so 12 gives "12" and true gives "true".
std::string KXNativeUI::textForm(const vor::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// --- records -----------------------------------------------------------------------

rt::Ref<KXPopTraceInfo> KXNativeUI::recordFor(const rt::Object* popup) const {
  // A record whose popup is gone also yields null, so without this check a null argument would
  // match the first such record.
  if (!popup) return nullptr;
  for (const auto& [serial, record] : m_pPopTrace) {
    if (record->popup().get() == popup) return record;
  }
  return nullptr;
}

// Accepts null, so the result of `recordFor` can be passed on unchecked.
void KXNativeUI::dropRecord(const KXPopTraceInfo* record) {
  if (record) m_pPopTrace.erase(record->serial());
}

void KXNativeUI::tarckObj(rt::Object* popup, int64_t type, const std::string& callbackId) {
  if (!popup) return;
  // Records of popups that are gone can never be answered: let them go.
  std::erase_if(m_pPopTrace, [](const auto& e) { return !e.second->popup(); });
  auto record = KXPopTraceInfo::infoWithType(type, callbackId);
  // Sheets are stored in `actionSheet` and alerts in `alertView`; `popup()` answers for both,
  // which lets `recordFor` search one map for either kind.
  record->actionSheet = popup;
  m_pPopTrace[record->serial()] = record;
}

// The temporary reference from `recordFor` lives until the statement ends, so the record outlasts
// its removal from the map.
void KXNativeUI::removeTraceObj(rt::Object* popup) { dropRecord(recordFor(popup).get()); }

// Counts live popups instead of returning the map's size, because records of vanished popups stay
// in the map until the next one is added.
size_t KXNativeUI::livePopTraceCountForTesting() const {
  size_t n = 0;
  for (const auto& [serial, record] : m_pPopTrace) n += record->popup() ? 1 : 0;
  return n;
}

bool KXNativeUI::present(UIViewController* controller, bool animated) {
  return QXCoreAlertManager::presentDialog(controller, animated);
}

rt::Ref<UIView> KXNativeUI::frameView() const { return JSFrameContext(); }

// --- lifecycle ---------------------------------------------------------------------

void KXNativeUI::onAppFrameWillClose(LMRCoreAppFrame* frame) {
  // Only our own frame takes our anchors away.
  if (!frame || frame->frameID() != JSFrameContextID()) return;
  setJSFrameContext(nullptr);
  setAppContext(nullptr);
}

void KXNativeUI::onDestroy() { tearDown(); }

// Runs `fn` once the window's queued transitions are through, by queueing an empty transition
// behind them. If more have been queued meanwhile, it goes to the back again, at most `rounds`
// times: with 16 there are up to 17 passes, and then `fn` runs even if transitions are still
// pending.
void KXNativeUI::afterTransitions(UIWindow* window, int rounds, std::function<void()> fn) {
  // The window's queue holds this closure; a strong reference to the window in it would make the
  // two keep each other alive.
  rt::WeakRef<UIWindow> weak(window);
  window->enqueueTransition([weak, rounds, fn = std::move(fn)](std::function<void()> done) {
    // Finishing first takes this empty transition out of the way, so the count below is about
    // other transitions.
    done();
    rt::Ref<UIWindow> w = weak.lock();
    if (w && rounds > 0 && w->pendingTransitionCount() > 0) {
      afterTransitions(w.get(), rounds - 1, fn);
      return;
    }
    // Also reached when the window is gone, since there is nothing left to wait for.
    fn();
  });
}

void KXNativeUI::takeDown(const std::vector<rt::WeakRef<UIViewController>>& controllers) {
  // Strong references keep the controllers alive while the chain is walked and taken down.
  std::vector<rt::Ref<UIViewController>> ours;
  for (const auto& weak : controllers) {
    if (auto c = weak.lock()) ours.push_back(c);
  }
  // A controller dismisses what it presents before itself: take ours down from the top
  // of the presentation chain, so each dismissal removes just its own.
  rt::Ref<UIViewController> root;
  // Follows the presenting links down to the controller that nobody presents. The chain built next
  // starts above it, so the root itself is never dismissed.
  for (auto c = QXCoreAlertManager::presentingController(); c; c = c->presentingViewController()) root = c;
  std::vector<rt::Ref<UIViewController>> chain;
  for (auto c = root ? root->presentedViewController() : nullptr; c; c = c->presentedViewController()) chain.push_back(c);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // Only controllers from the given list are asked to dismiss; one that is not on the chain is
    // left alone.
    if (std::find(ours.begin(), ours.end(), *it) != ours.end()) (*it)->dismissViewControllerAnimated(false, nullptr);
  }
}

void KXNativeUI::tearDown() {
  if (tornDown_) return;
  // Set before any work, so a second call, even one caused by the dismissals below, returns at
  // once.
  tornDown_ = true;
  // No answers from here on: the page is going away.
  if (closeWaitingToken_) vor::NotificationCenter::defaultCenter().removeObserver(std::exchange(closeWaitingToken_, 0));
  // The blocks are cleared before the sheet is hidden, so hiding it cannot send the page an
  // answer.
  if (rt::Ref<QXKXPickerView> sheet = pickerView.lock()) {
    sheet->confirmBlock = nullptr;
    sheet->changeBlock = nullptr;
    sheet->cancelBlock = nullptr;
    sheet->_hide();
  }
  WaitingView_close_internal();
  for (const auto& weak : std::exchange(previews_, {})) {
    if (rt::Ref<KXNativeImageSliderView> slider = weak.lock()) slider->setDelegate(nullptr);
  }
  m_previewImgDic.clear();
  // The list is emptied before the pickers are dismissed, so nothing that runs during a dismissal
  // can alter the vector being walked. The explicit `clear` is needed because a moved-from vector
  // has no guaranteed content.
  std::vector<DatePickRequest> pickers = std::move(m_pDatePickDic);
  m_pDatePickDic.clear();
  for (const auto& r : pickers) {
    // Clearing the delegate first cuts the way back to this plugin before the picker goes away.
    r.picker->setPickDelegate(nullptr);
    r.picker->dismissWithoutAnswer();
  }
  // With the map emptied first, a late delegate call finds no record and returns without
  // answering.
  auto records = std::move(m_pPopTrace);
  m_pPopTrace.clear();
  std::vector<rt::Ref<UIViewController>> controllers;
  for (const auto& [serial, record] : records) {
    rt::Ref<rt::Object> popup = record->popup();
    if (!popup) continue;  // gone already (a sheet the page closed)
    // A record holds its popup as a plain object, so the type is found by casting. Sheets and
    // alert views are dismissed on the spot; controllers are only collected, because they have to
    // come down in the order of the presentation chain.
    if (auto* sheet = dynamic_cast<UIActionSheet*>(popup.get())) {
      sheet->setDelegate(nullptr);
      // The delegate is already cleared, so the button index given here reaches nobody.
      sheet->dismissWithClickedButtonIndex(0, false);
    } else if (auto* aligned = dynamic_cast<H5CoreAlertViewController*>(popup.get())) {
      aligned->setDelegate(nullptr);
      controllers.emplace_back(aligned);
    } else if (auto* controller = dynamic_cast<UIAlertController*>(popup.get())) {
      controllers.emplace_back(controller);
    } else if (auto* view = dynamic_cast<UIAlertView*>(popup.get())) {
      view->setDelegate(nullptr);
      view->dismissWithClickedButtonIndex(view->cancelButtonIndex(), false);
    }
  }
  // These dialogs answer through closures and have no record: those from `alert`, from `confirm`
  // without an alignment, and the controllers from `prompt`.
  for (const auto& weak : std::exchange(unrecorded_, {})) {
    if (auto c = weak.lock()) controllers.push_back(c);
  }
  // Weak again, because the wait for transitions may outlast a dialog that closes by itself, and
  // the wait should not keep it alive.
  std::vector<rt::WeakRef<UIViewController>> ours(controllers.begin(), controllers.end());
  rt::Ref<UIWindow> window;
  // `viewIfLoaded` is used so that looking for the window does not load a view during teardown.
  if (auto from = QXCoreAlertManager::presentingController(); from && from->viewIfLoaded()) {
    window = from->viewIfLoaded()->window();
  }
  // The queued closure carries only the list and no pointer to the plugin, so it can run after the
  // plugin is destroyed. Without a window there is no queue to wait for and the dialogs are taken
  // down at once.
  if (window) {
    // Dialogs may still be on their way onto the screen: take them down once the
    // window's transitions have run.
    afterTransitions(window.get(), 16, [ours] { takeDown(ours); });
  } else {
    takeDown(ours);
  }
  if (m_NativeObjArray) {
    for (auto& [id, entry] : *m_NativeObjArray) {
      // The sheets here are only cut off from the plugin; the `reset` below then drops the
      // plugin's own hold on them.
      if (auto* sheet = dynamic_cast<UIActionSheet*>(entry.natObj.get())) sheet->setDelegate(nullptr);
    }
  }
  m_NativeObjArray.reset();
}

// --- alert ---------------------------------------------------------------------------

void KXNativeUI::alert(KXMethod* method) {
  // The page's list holds the message, the callback id, the title and the button text, in that
  // order.
  const vor::Json* list = method->getArgumentAtIndex(1);
  std::optional<std::string> message = stringAt(list, 0);
  std::string callbackId = stringAt(list, 1).value_or("");
  std::string title = stringAt(list, 2).value_or("");
  std::string button = stringAt(list, 3).value_or(localized("OK"));
  // The dialog can outlive the plugin, so its closure holds the plugin weakly, and a tap after
  // that is dropped.
  rt::WeakRef<KXNativeUI> weak(this);
  auto shown = QXCoreAlertManager::sharedManager()->showAlertWithTitle(
      title, message, {button}, [weak, callbackId](int64_t index) {
        rt::Ref<KXNativeUI> self = weak.lock();
        if (!self) return;
        // The answer is an object such as {"index": 0}, whereas `confirm` answers with the bare
        // number.
        auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, {{"index", index}});
        self->toCallback(callbackId, r.get());
      });
  // No record is made on this path, so this list is how `tearDown` finds the dialog.
  if (shown) unrecorded_.push_back(shown.get());
}

// --- confirm -------------------------------------------------------------------------

void KXNativeUI::confirm(KXMethod* method) {
  std::string ok = localized("OK");
  std::string cancel = localized("Cancel");
  std::optional<std::string> message;
  std::string callbackId;
  std::optional<std::string> title;
  std::vector<std::string> buttons;
  int64_t align = 0;
  // Without arguments the dialog still appears, with the default buttons and an empty callback id.
  if (method->argumentCount() > 0) {
    const vor::Json* list = method->getArgumentAtIndex(1);
    if (const vor::Json* m = at(list, 0)) message = textForm(*m);
    if (const vor::Json* c = at(list, 1)) callbackId = textForm(*c);
    // The third argument has two forms: a string is the title, and the buttons follow as the
    // fourth argument; an object carries the title, buttons and alignment itself, and the fourth
    // argument is then not read.
    const vor::Json* third = at(list, 2);
    if (third && third->is_string()) {
      title = third->get<std::string>();
      const vor::Json* b = at(list, 3);
      if (b && b->is_array()) buttons = titlesOf(b);
    } else if (third && third->is_object()) {
      if (auto t = third->find(g_lmr_string_title); t != third->end() && t->is_string()) title = t->get<std::string>();
      if (auto b = third->find("buttons"); b != third->end() && b->is_array()) buttons = titlesOf(&*b);
      if (auto v = third->find("verticalAlign"); v != third->end() && v->is_string()) {
        const std::string& a = v->get_ref<const std::string&>();
        // Values other than the two named ones give 0, which takes the ordinary alert path below.
        align = a == g_lmr_string_top ? 1 : a == g_lmr_string_bottom ? 2 : 0;
      }
    }
  }
  // An empty array counts as no buttons; the defaults answer 0 for "OK" and 1 for "Cancel".
  if (buttons.empty()) buttons = {ok, cancel};
  // An aligned dialog needs its own controller, which reports taps to a delegate. The callback id
  // cannot travel in a closure here, so it is kept in a record of type 3, which
  // `alertViewControllerClickedButtonAtIndex` looks up.
  if (align == 1 || align == 2) {
    auto controller = rt::make<H5CoreAlertViewController>(title, message, buttons, align);
    controller->setDelegate(this);
    // This style leaves the content beneath in place, so the page stays visible around the dialog.
    if (KWDeviceOSInfo::systemVersion() >= 3) controller->setModalPresentationStyle(UIModalPresentationOverFullScreen);
    present(controller.get(), false);
    auto record = KXPopTraceInfo::infoWithType(3, callbackId);
    record->alertView = controller.get();
    // Records of popups that are gone are cleared here too, because this path adds its record
    // without going through `tarckObj`.
    std::erase_if(m_pPopTrace, [](const auto& e) { return !e.second->popup(); });
    m_pPopTrace[record->serial()] = record;
    return;
  }
  rt::WeakRef<KXNativeUI> weak(this);
  auto shown = QXCoreAlertManager::sharedManager()->showAlertWithTitle(
      title.value_or(""), message, buttons, [weak, callbackId](int64_t index) {
        if (rt::Ref<KXNativeUI> self = weak.lock()) self->toSucessCallbackWithInt(callbackId, static_cast<int32_t>(index));
      });
  if (shown) unrecorded_.push_back(shown.get());
}

// --- prompt --------------------------------------------------------------------------

void KXNativeUI::prompt(KXMethod* method) {
  std::string ok = localized("OK");
  std::string cancel = localized("Cancel");
  std::optional<std::string> message, title, placeholder;
  std::string callbackId;
  std::optional<std::vector<std::string>> buttons;
  // Anything but a non-empty array leaves all the values unset, and the prompt then shows empty
  // texts and the default buttons.
  const vor::Json* list = method->argumentCount() > 0 ? method->getArgumentAtIndex(1) : nullptr;
  if (list && list->is_array() && !list->empty()) {
    message = stringAt(list, 0);
    callbackId = callbackIdOf(at(list, 1));
    title = stringAt(list, 2);
    placeholder = stringAt(list, 3);
    const vor::Json* b = at(list, 4);
    if (b && b->is_array()) buttons = titlesOf(b);
  }
  if (KWDeviceOSInfo::systemVersion() >= 3) {
    auto controller = UIAlertController::alertControllerWithTitle(title.value_or(""), message.value_or(""),
                                                                  UIAlertControllerStyleAlert);
    // Captures by reference, which relies on the handler running before this method returns.
    controller->addTextFieldWithConfigurationHandler([&](UITextField* field) {
      if (placeholder) field->setPlaceholder(*placeholder);
    });
    rt::WeakRef<KXNativeUI> weak(this);
    // The controller owns its actions, so a strong reference in their handlers would form a cycle
    // and neither would be freed.
    rt::WeakRef<UIAlertController> weakController(controller);
    auto add = [&](const std::string& text, UIAlertActionStyle style) {
      // Taken before the action is added, so the first button gets 0 and the second 1, the same
      // order as the page's array.
      auto index = static_cast<int64_t>(controller->actions().size());
      controller->addAction(UIAlertAction::actionWithTitle(text, style, [weak, weakController, callbackId, index](UIAlertAction*) {
        rt::Ref<KXNativeUI> self = weak.lock();
        rt::Ref<UIAlertController> c = weakController.lock();
        if (!self) return;
        std::optional<std::string> typed;
        // If the controller is already gone, `typed` stays empty and the page receives an empty
        // string with the index.
        if (c && !c->textFields().empty()) typed = c->textFields().front()->text();
        self->promptCallbck(callbackId, index, typed);
      }));
    };
    if (buttons && !buttons->empty()) {
      for (const auto& b : *buttons) add(b, UIAlertActionStyleDefault);
    } else {
      add(ok, UIAlertActionStyleDefault);
      add(cancel, UIAlertActionStyleCancel);
    }
    // Only a dialog that was really presented is remembered for `tearDown`.
    if (present(controller.get(), true)) unrecorded_.push_back(controller.get());
    return;
  }
  auto view = rt::make<UIAlertView>();
  view->setDelegate(this);
  view->setTitle(title.value_or(""));
  view->setMessage(message.value_or(""));
  // The style has to be set before the placeholder, because it is what gives the alert its text
  // field at index 0.
  view->setAlertViewStyle(UIAlertViewStylePlainTextInput);
  if (placeholder) view->textFieldAtIndex(0)->setPlaceholder(*placeholder);
  if (buttons && !buttons->empty()) {
    for (const auto& b : *buttons) view->addButtonWithTitle(b);
  } else {
    view->addButtonWithTitle(ok);
    // `addButtonWithTitle` returns the new button's index, here 1; `tearDown` dismisses the alert
    // with this cancel index.
    view->setCancelButtonIndex(view->addButtonWithTitle(cancel));
  }
  view->show();
  auto record = KXPopTraceInfo::infoWithType(4, callbackId);
  // The alert view reports to a delegate, so the callback id is stored in a record of type 4 for
  // `alertViewDidDismissWithButtonIndex`.
  record->alertView = view.get();
  std::erase_if(m_pPopTrace, [](const auto& e) { return !e.second->popup(); });
  m_pPopTrace[record->serial()] = record;
}

// Both kinds of prompt end here, so the page gets the same object, with the text and the index,
// whichever one was shown. Missing text becomes an empty string.
void KXNativeUI::promptCallbck(const std::string& callbackId, int64_t index, const std::optional<std::string>& text) {
  vor::Json message = {{g_lmr_string_message, text.value_or("")}, {"index", index}};
  auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, std::move(message));
  toCallback(callbackId, r.get());
}

// --- answers of recorded alerts ------------------------------------------------------

void KXNativeUI::alertViewControllerClickedButtonAtIndex(H5CoreAlertViewController* controller, int64_t index) {
  if (!controller) return;
  // Cleared before anything else, so a second tap cannot answer the page again.
  controller->setDelegate(nullptr);
  rt::Ref<KXPopTraceInfo> record = recordFor(controller);
  if (!record) return;
  // An empty callback id only suppresses the answer; the dialog is still dismissed and its record
  // dropped below.
  if (!record->JSCbID.empty() && record->type == 3) {
    toSucessCallbackWithInt(record->JSCbID, static_cast<int32_t>(index));
  }
  // This callback reports a tap and the dialog is still up, so it has to be dismissed here; the
  // alert view's callback below comes after the dismissal and does not need that.
  controller->dismissViewControllerAnimated(false, nullptr);
  dropRecord(record.get());
}

void KXNativeUI::alertViewDidDismissWithButtonIndex(UIAlertView* view, int64_t index) {
  if (!view) return;
  view->setDelegate(nullptr);
  // The strong reference keeps the record valid until `dropRecord` has erased it from the map.
  rt::Ref<KXPopTraceInfo> record = recordFor(view);
  if (!record) return;
  if (!record->JSCbID.empty() && record->type == 4) {
    UITextField* field = view->textFieldAtIndex(0);
    // The text is read here, while the view is still at hand; without a field the page is sent an
    // empty string.
    promptCallbck(record->JSCbID, index, field ? std::optional<std::string>(field->text()) : std::nullopt);
  }
  dropRecord(record.get());
}
