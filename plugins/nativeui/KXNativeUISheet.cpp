// Action sheets and their closing by the page.
#include <algorithm>
#include <cctype>

#include "core/engine/KWDeviceOSInfo.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/data/QXLocalizable.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIGeometry.h"
#include "plugins/nativeui/KXNativeUI.h"

namespace {

// Stored with the popup by actionSheet and compared in NativeObj_close, which sends an answer only
// for this type.
constexpr const char kActionSheetType[] = "actionsheet";

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  // Comparing the lengths first keeps std::equal from reading past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, and a plain char may be
           // negative for bytes outside ASCII.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string pageIdOf(const vor::Json* v) {
  // Anything but text or a number gives an empty id, which addNativeObject and NativeObj_close
  // both take as "no id".
  if (!v || !(v->is_string() || v->is_number())) return "";
  return KXNativeUI::textForm(*v);
}

}  // namespace

// The second argument lists options, callback and page id. Systems from version 3 up get an alert
// controller whose actions answer directly, and older ones a UIActionSheet that reports to
// actionSheetClickedButtonAtIndex. In both, cancel answers 0 and a button its place in the page's
// list, counted from 1.
void KXNativeUI::actionSheet(KXMethod* method) {
  const vor::Json* list = method->getArgumentAtIndex(1);
  auto element = [&](size_t i) -> const vor::Json* {
    return list && list->is_array() && i < list->size() ? &(*list)[i] : nullptr;
  };
  const vor::Json* options = element(0);
  std::string callbackId = callbackIdOf(element(1));
  std::string pageId = pageIdOf(element(2));
  bool legacy = KWDeviceOSInfo::systemVersion() < 3;

  std::optional<std::string> title;
  std::optional<std::string> cancelTitle;
  std::vector<std::string> titles;
  std::vector<int64_t> styles;
  std::optional<std::string> destructiveTitle;
  // A height of -1 marks an anchor the page did not give, and the popover code below then works
  // one out.
  CGRect rect = CGRectMake(0, 0, -1, -1);
  if (options && options->is_object()) {
    if (auto t = options->find(g_lmr_string_title); t != options->end() && t->is_string()) title = t->get<std::string>();
    if (auto c = options->find(g_lmr_string_cancel); c != options->end() && c->is_string()) {
      const std::string& text = c->get_ref<const std::string&>();
      // An empty text still asks for a cancel button, under the localized title. Without the key
      // there is no such button.
      cancelTitle = text.empty() ? QXLocalizable::userLocalizedStringForKey("Cancel") : text;
    }
    if (auto b = options->find("buttons"); b != options->end() && b->is_array()) {
      for (const auto& button : *b) {
        if (!button.is_object()) continue;
        auto t = button.find(g_lmr_string_title);
        // A skipped entry takes no number: if the second of three buttons has no title, the third
        // answers 2.
        if (t == button.end() || !t->is_string()) continue;
        auto s = button.find(g_lmr_string_style);
        bool destructive = s != button.end() && s->is_string() && equalsIgnoringCase(s->get<std::string>(), "destructive");
        if (legacy && destructive && !destructiveTitle) {
          // The legacy sheet has one destructive button of its own, shown first.
          destructiveTitle = t->get<std::string>();
          // styles gets an entry for every usable button in the page's order, while titles leaves
          // this one out. The 1 marks the place from which the click handler restores the page's
          // numbering.
          styles.push_back(1);
          continue;
        }
        titles.push_back(t->get<std::string>());
        // Further destructive buttons on the legacy sheet become plain ones marked 0, so styles
        // holds at most one 1 there.
        styles.push_back(destructive && !legacy ? 1 : 0);
      }
    }
    if (auto p = options->find(g_lmr_string_popover); p != options->end() && p->is_object()) {
      auto value = [&](const char* key) {
        auto v = p->find(key);
        return v == p->end() ? 0.0 : vor::ns::doubleValue(*v);
      };
      rect = CGRectMake(value(g_lmr_string_left), value(g_lmr_string_top), value(g_lmr_string_width),
                        value(g_lmr_string_height));
      // A missing width or height reads as 0 and makes the rectangle empty, so it is treated as
      // not given.
      if (CGRectIsNull(rect) || CGRectIsEmpty(rect)) rect = CGRectMake(0, 0, -1, -1);
    }
  }

  if (!legacy) {
    if (titles.empty() && !cancelTitle && !title) return;  // nothing to show, nothing answered
    auto sheet = UIAlertController::alertControllerWithTitle(title, std::nullopt, UIAlertControllerStyleActionSheet);
    rt::WeakRef<KXNativeUI> weak(this);
    // The sheet's actions own the handlers, so a strong reference to the sheet in them would form
    // a cycle and keep it alive.
    rt::WeakRef<UIAlertController> weakSheet(sheet);
    auto handler = [weak, weakSheet, callbackId](int32_t answer) {
      return [weak, weakSheet, callbackId, answer](UIAlertAction*) {
        rt::Ref<KXNativeUI> self = weak.lock();
        if (!self) return;
        auto r = LMRPluginResult::resultWithStatusMessageAsInt(LMRCommandStatusOK, answer);
        self->toCallback(callbackId, r.get());
        if (rt::Ref<UIAlertController> s = weakSheet.lock()) self->removeTraceObj(s.get());
      };
    };
    if (cancelTitle) sheet->addAction(UIAlertAction::actionWithTitle(*cancelTitle, UIAlertActionStyleCancel, handler(0)));
    for (size_t i = 0; i < titles.size(); ++i) {
      auto style = styles[i] == 1 ? UIAlertActionStyleDestructive : UIAlertActionStyleDefault;
      // Answer 0 is taken by cancel, so the first button answers 1.
      sheet->addAction(UIAlertAction::actionWithTitle(titles[i], style, handler(static_cast<int32_t>(i) + 1)));
    }
    if (UIPopoverPresentationController* popover = sheet->popoverPresentationController()) {
      rt::Ref<UIView> source;
      rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
      // A frame outside the view tree cannot anchor a popover, so the top web view and then the
      // content view are tried instead.
      if (frame && frame->superview()) source = frame;
      rt::Ref<LMRAppContext> app = appContext();
      if (!source && app && app->appWindow()) source = app->appWindow()->getTopWebview();
      if (!source && app && app->appWindow()) source = app->appWindow()->contentView();
      popover->setSourceView(source.get());
      if (rect.size.height == -1 && source) {
        CGRect b = source->bounds();
        // This is the middle of the lower edge: bounds of 300 by 500 at the origin give 150, 500.
        rect = CGRectMake(CGRectGetMidX(b), CGRectGetMaxY(b), 1, 1);
      }
      popover->setSourceRect(rect);
      popover->setPermittedArrowDirections(UIPopoverArrowDirectionAny);
    }
    present(sheet.get(), true);
    tarckObj(sheet.get(), 6, callbackId);
    addNativeObject(sheet.get(), pageId, callbackId, kActionSheetType);
    return;
  }

  auto sheet = UIActionSheet::sheetWithTitle(title, this, std::nullopt, destructiveTitle, titles);
  // Added after the other buttons, cancel gets the last index, and the click handler then need not
  // correct for it.
  if (cancelTitle) sheet->setCancelButtonIndex(sheet->addButtonWithTitle(*cancelTitle));
  sheet->showInView(frameView().get());
  // The click handler answers only for records of type 5, so this value and its check must change
  // together.
  tarckObj(sheet.get(), 5, callbackId);
  // The record is looked up after tarckObj has been called for the sheet, and the click handler
  // needs the styles in it to work out the answer.
  if (rt::Ref<KXPopTraceInfo> record = recordFor(sheet.get())) record->buttonIndexs = styles;
  addNativeObject(sheet.get(), pageId, callbackId, kActionSheetType);
}

void KXNativeUI::actionSheetClickedButtonAtIndex(UIActionSheet* sheet, int64_t index) {
  if (!sheet) return;
  // The sheet is finished with, so it gets no further chance to report to this object.
  sheet->setDelegate(nullptr);
  rt::Ref<KXPopTraceInfo> record = recordFor(sheet);
  if (!record) return;
  if (!record->JSCbID.empty() && record->type == 5) {
    // This value stays as it is when the cancel button was tapped.
    int64_t answer = 0;
    if (index != sheet->cancelButtonIndex()) {
      const auto& styles = record->buttonIndexs;
      auto first = std::find(styles.begin(), styles.end(), 1);
      // The destructive button's place in the page's list, counted from 0.
      int64_t d = first == styles.end() ? 0 : first - styles.begin();
      bool hasDestructive = sheet->destructiveButtonIndex() >= 0;
      bool hasCancel = sheet->cancelButtonIndex() >= 0;
      if (index == sheet->destructiveButtonIndex()) {
        answer = d + 1;
      } else {
        int64_t a = index;
        if (hasDestructive) a -= 1;
        // A cancel button that is not last takes up a place among the others, so one more is taken
        // off.
        if (hasCancel && sheet->cancelButtonIndex() != sheet->numberOfButtons() - 1) a -= 1;
        // Take A, B, C with B destructive, so d is 1 and the sheet shows B, A, C. A has index 1, a
        // is 0, and the answer is 1. C has index 2, a is 1, not below d, and the answer is 3. B
        // itself answers d + 1 = 2 above.
        answer = a < d ? a + 1 : (hasDestructive ? a + 2 : a + 1);
      }
    }
    auto r = LMRPluginResult::resultWithStatusMessageAsInt(LMRCommandStatusOK, static_cast<int32_t>(answer));
    toCallback(record->JSCbID, r.get());
  }
  // The record goes even when there was no callback to answer.
  dropRecord(record.get());
}

void KXNativeUI::addNativeObject(rt::Object* popup, const std::string& pageId, const std::string& callbackId,
                                 const std::string& type) {
  // Without an id the page has no way to name the popup later, so nothing is stored.
  if (pageId.empty() || !popup) return;
  // The map is created on first use and reset by NativeObj_close when its last entry goes. Using
  // an id again replaces the earlier entry, which can then no longer be closed through it.
  if (!m_NativeObjArray) m_NativeObjArray.emplace();
  (*m_NativeObjArray)[pageId] = NativeObj{rt::Ref<rt::Object>(popup), callbackId, type};
}

void KXNativeUI::NativeObj_close(KXMethod* method) {
  std::string pageId = pageIdOf(method->getArgumentAtIndex(0));
  if (pageId.empty() || !m_NativeObjArray) return;
  auto it = m_NativeObjArray->find(pageId);
  if (it != m_NativeObjArray->end()) {
    // Moving the entry out keeps the popup alive through its dismissal. Erasing it before that
    // means code run by the dismissal or the callback finds no entry under this id.
    NativeObj entry = std::move(it->second);
    m_NativeObjArray->erase(it);
    if (auto* sheet = dynamic_cast<UIActionSheet*>(entry.natObj.get())) {
      sheet->dismissWithClickedButtonIndex(-1, true);
    } else if (auto* controller = dynamic_cast<UIViewController*>(entry.natObj.get())) {
      // A controller that is no longer presented, or is already on its way out, is not dismissed a
      // second time.
      if (controller->presentingViewController() && !controller->isBeingDismissed()) {
        controller->dismissViewControllerAnimated(true, nullptr);
      }
    }
    if (entry.type == kActionSheetType) {
      // -1 tells the page that its own call closed the sheet, apart from 0 for cancel and 1
      // upwards for buttons.
      auto r = LMRPluginResult::resultWithStatusMessageAsInt(LMRCommandStatusOK, -1);
      toCallback(entry.cbid, r.get());
    }
  }
  if (m_NativeObjArray->empty()) m_NativeObjArray.reset();
}
