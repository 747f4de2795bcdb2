// Date and time pickers.
#include "core/engine/KWDeviceOSInfo.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/data/QXKWDate.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIWindow.h"
#include "plugins/nativeui/KXNativeUI.h"

namespace {

// The platform counts JSON booleans as numbers too.
const vor::Json* numberIn(const vor::Json* options, const char* key) {
  // Options that are missing, a list or plain text read the same as an empty object, so callers
  // can pass on whatever the page sent.
  if (!options || !options->is_object()) return nullptr;
  auto it = options->find(key);
  // A number written as text, such as "2000", counts as absent, and the caller's default applies.
  if (it == options->end() || !(it->is_number() || it->is_boolean())) return nullptr;
  return &*it;
}

// The default stands in only for an absent or unusable value. A 0 that is present is kept, so
// startMonth 0 stays January.
int64_t intOr(const vor::Json* options, const char* key, int64_t def) {
  const vor::Json* v = numberIn(options, key);
  return v ? vor::ns::integerValue(*v) : def;
}

}  // namespace

void KXNativeUI::pickDate(KXMethod* method) {
  const vor::Json* list = method->getArgumentAtIndex(1);
  // The second argument is a list of callback and options, so the options are its second element.
  // They may still be of another JSON type, which numberIn turns into "nothing given".
  const vor::Json* options = list && list->is_array() && list->size() > 1 ? &(*list)[1] : nullptr;
  // Pages count months from 0 and the date builder from 1, so startMonth 1 becomes 2, February.
  // Without options the range runs from 1900/1/1 to 9999/12/31.
  double start = QXKWDate::dateWithYearMonthDay(intOr(options, "startYear", 1900), intOr(options, "startMonth", 0) + 1,
                                                intOr(options, "startDay", 1));
  double end = QXKWDate::dateWithYearMonthDay(intOr(options, "endYear", 9999), intOr(options, "endMonth", 11) + 1,
                                              intOr(options, "endDay", 31));
  int64_t setYear = intOr(options, "setYear", 0);
  // Here 0 means "no month given", so 1 is added only to a value that is present. A lone setMonth
  // 0 becomes 1 and still counts as a preset below.
  int64_t setMonth = numberIn(options, "setMonth") ? intOr(options, "setMonth", 0) + 1 : 0;
  int64_t setDay = intOr(options, "setDay", 0);
  auto picker = rt::make<LMRUIDateTimePickerViewController>();
  picker->setMinimumDate(start);
  picker->setMaximumDate(end);
  // One part is enough for a preset, and the others go in as 0: with only setMonth 4 the call is
  // (0, 5, 0).
  picker->setDate(setYear || setMonth || setDay ? QXKWDate::dateWithYearMonthDay(setYear, setMonth, setDay)
                                                : QXKWDate::now());
  picker->setDatePickerMode(UIDatePickerModeDate);
  showPicker(picker.get(), method, options);
}

void KXNativeUI::pickTime(KXMethod* method) {
  const vor::Json* list = method->getArgumentAtIndex(1);
  const vor::Json* options = list && list->is_array() && list->size() > 1 ? &(*list)[1] : nullptr;
  const vor::Json* is24 = numberIn(options, "is24Hour");
  bool is24Hour = is24 ? vor::ns::boolValue(*is24) : true;
  const vor::Json* hours = numberIn(options, "__hours");
  const vor::Json* minutes = numberIn(options, "__minutes");
  auto picker = rt::make<LMRUIDateTimePickerViewController>();
  std::optional<double> preset;
  double duration = 0;
  // Both parts are needed. Hours alone, or minutes sent as text, give no preset.
  if (hours && minutes) {
    int64_t h = vor::ns::integerValue(*hours);
    int64_t m = vor::ns::integerValue(*minutes);
    preset = QXKWDate::dateWithHourMinuteSencond(h, m, 0);
    // For 9:30 this is 9 * 3600 + 30 * 60 = 34200 seconds. Converting before multiplying keeps a
    // huge hour count from overflowing int64_t.
    duration = static_cast<double>(h) * 3600 + static_cast<double>(m) * 60;
  }
  picker->setDatePickerMode(is24Hour ? UIDatePickerModeCountDownTimer : UIDatePickerModeTime);
  if (preset) {
    if (is24Hour) picker->setCountDownDuration(duration);
    picker->setDate(*preset);
  }
  showPicker(picker.get(), method, options);
}

// Shared last step of pickDate and pickTime. The list of requests takes its own reference to the
// picker, because the caller's local one ends when the caller returns.
void KXNativeUI::showPicker(LMRUIDateTimePickerViewController* picker, KXMethod* method, const vor::Json* options) {
  rt::Ref<UIView> view = frameView();
  if (!view) view = UIApplication::sharedApplication()->keyWindow();
  // With neither a frame nor a key window the anchor starts from 0, 0.
  CGPoint centre = view ? view->center() : CGPoint{};
  CGRect rect = CGRectMake(centre.x, centre.y, 1, 1);
  if (options && options->is_object()) {
    auto p = options->find(g_lmr_string_popover);
    if (p != options->end() && p->is_object()) {
      const vor::Json* popover = &*p;
      // Fractions are dropped, so left 10.7 becomes 10. An unusable value keeps the centre
      // coordinate, itself cut to an integer.
      rect.origin.x = static_cast<double>(intOr(popover, g_lmr_string_left, static_cast<int64_t>(rect.origin.x)));
      rect.origin.y = static_cast<double>(intOr(popover, g_lmr_string_top, static_cast<int64_t>(rect.origin.y)));
      rect.size.width = static_cast<double>(intOr(popover, g_lmr_string_width, 1));
      rect.size.height = static_cast<double>(intOr(popover, g_lmr_string_height, 1));
    }
  }
  const vor::Json* key = method->getArgumentAtIndex(0);
  const vor::Json* list = method->getArgumentAtIndex(1);
  const vor::Json* cb = list && list->is_array() && !list->empty() ? &(*list)[0] : nullptr;
  if (options && options->is_object()) {
    auto t = options->find("title");
    if (t != options->end() && t->is_string()) picker->setPickerTitle(t->get<std::string>());
  }
  picker->setPickDelegate(this);
  // Each request keeps its own picker, so each answer reaches the request it belongs to.
  m_pDatePickDic.push_back({key && key->is_string() ? key->get<std::string>() : std::string(), callbackIdOf(cb),
                            rt::Ref<LMRUIDateTimePickerViewController>(picker)});
  // The delegate and the request are in place before this call, so even an answer given while the
  // picker is being shown would find its entry.
  picker->showFormRect(rect, frameView().get());
}

// Both delegate methods end here. The picker's address identifies the request, since two requests
// may share a key, and a second report from the same picker finds no entry and is ignored.
void KXNativeUI::answerPicker(LMRUIDateTimePickerViewController* picker, const std::optional<double>& date) {
  auto it = std::find_if(m_pDatePickDic.begin(), m_pDatePickDic.end(),
                         [picker](const DatePickRequest& r) { return r.picker.get() == picker; });
  if (it == m_pDatePickDic.end()) return;
  // The id is copied because erasing invalidates the iterator. The extra reference keeps the
  // picker alive to the end of this method, even if the entry held the last one.
  std::string callbackId = it->callbackId;
  rt::Ref<LMRUIDateTimePickerViewController> keep = it->picker;
  m_pDatePickDic.erase(it);
  if (date) {
    auto r = LMRPluginResult::resultWithStatusMessageAsString(LMRCommandStatusOK, QXKWDate::formatDate(*date));
    toCallback(callbackId, r.get());
  } else {
    toErrorCallback(callbackId, -2);
  }
}

void KXNativeUI::didSelectDate(double date, LMRUIDateTimePickerViewController* picker) { answerPicker(picker, date); }

void KXNativeUI::didCancleSelect(LMRUIDateTimePickerViewController* picker) { answerPicker(picker, std::nullopt); }

// --- multi-column picker -------------------------------------------------------------

void KXNativeUI::showPicker(KXMethod* method) {
  // While an earlier sheet is alive, a further request ends here and none of its callbacks is
  // answered.
  if (pickerView.lock()) return;
  std::string cancelId = callbackIdOf(method->getArgumentAtIndex(1));
  std::string confirmId = callbackIdOf(method->getArgumentAtIndex(2));
  std::string changeId = callbackIdOf(method->getArgumentAtIndex(3));
  auto sheet = rt::make<QXKXPickerView>();
  // The sheet stores these blocks, so they hold the plugin weakly and do nothing if it is gone by
  // then.
  rt::WeakRef<KXNativeUI> weak(this);
  sheet->cancelBlock = [weak, cancelId] {
    if (rt::Ref<KXNativeUI> self = weak.lock()) self->toSucessCallbackWithInt(cancelId, 0);
  };
  sheet->confirmBlock = [weak, confirmId](const vor::Json& rows) {
    if (rt::Ref<KXNativeUI> self = weak.lock()) self->toSucessCallbackWithArray(confirmId, rows);
  };
  sheet->changeBlock = [weak, changeId](const vor::Json& rows) {
    rt::Ref<KXNativeUI> self = weak.lock();
    if (!self) return;
    auto r = LMRPluginResult::resultWithStatusMessageAsArray(LMRCommandStatusOK, rows);
    // Rows can change more than once before the sheet closes, so this result asks for its callback
    // to be kept.
    r->setKeepCallback(true);
    self->toCallback(changeId, r.get());
  };
  sheet->showWithData(method->getArgumentAtIndex(0));
  // The window owns a sheet on screen; one that could not be shown goes with this call.
  if (sheet->superview()) pickerView = sheet.get();
}

void KXNativeUI::updatePicker(KXMethod* method) {
  // Locking holds the sheet for the length of the update. Once it is gone, new data is dropped
  // without an answer.
  if (rt::Ref<QXKXPickerView> sheet = pickerView.lock()) sheet->updateData(method->getArgumentAtIndex(0));
}
