// The dialog plugin: native alerts, confirms, prompts, action sheets and date and time
// pickers for its web view's page.
//
// Page actions (arguments by position; a missing element or one of another type counts
// as absent, and no action fails on malformed arguments; an answer without a callback
// id goes nowhere; no answer keeps its callback):
//   alert:        [_, [message, callback id, title, button text]]
//                 -> status 1, {"index": n}
//   confirm:      [_, [message, callback id, title | options, buttons]]
//                 options: {"title", "buttons", "verticalAlign": "top"|"bottom"|"center"}
//                 -> status 1, n (the 0-based button index)
//   prompt:       [_, [message, callback id, title, placeholder, buttons]]
//                 -> status 1, {"message": text, "index": n}
//   actionSheet:  [_, [options, callback id, page id]]
//                 options: {"title", "cancel", "buttons": [{"title", "style"}], "popover"}
//                 -> status 1, 0 for cancel, else the 1-based position of the chosen
//                 button among the accepted ones (dictionaries with a string title)
//   _NativeObj_close: [page id] -> that sheet closed, status 1, -1 to its callback
//                 (also when the user had answered it already)
//   pickDate:     [request key, [callback id, options]] -> status 1,
//   pickTime:     "yyyy/MM/dd HH:mm:ss" (device time zone), or error -2 on cancel
//   toast:        [_, [message, options]]; closeToast: hides the last one. No answer.
//                 An "icon" is read and decoded off the main thread, in the icons'
//                 bounded queue (`iconQueue`, past which the toast shows without it and
//                 the system log says why), and shown once decoded.
//   WaitingView:  [page id, [title, options, callback id]] -> later status 1, 0 once,
//                 when it closes (WaitingView_close:, closeWaiting:, or by itself);
//                 WaitingView_setTitle: [_, [title]]. One per plugin; a second is
//                 ignored. closeWaiting: closes those of every web view's plugin.
//   showMenu:     [_, [style, items, item callback id]] -> kept answers: {} to the
//                 style's "__quib__onclickCallbackId" on a click, {"index": n} to the
//                 item callback id; hideMenu: takes it down.
//   isTitlebarVisible: / getTitlebarHeight: (synchronous) -> true/false, whole points;
//   setTitlebarVisible: [_, [visible]]; setUiStyle: ["dark"|"light"|other].
//   previewImage: [_, [images, options, callback id]] -> kept answers on long presses:
//                 {"index", "url", "path"}; closePreviewImage: leaves it.
//   showPicker:   [data, cancel id, confirm id, change id] data {"range": [[...]],
//                 "value": [rows]} -> cancel: 0; confirm: the rows; change: the rows,
//                 kept. updatePicker: [data]. One sheet at a time.
//
// Which dialogs: `KWDeviceOSInfo::systemVersion()` 3 or more uses alert controllers,
// below 3 the legacy alert view and action sheet. Button titles that are not strings
// show as their text form (a number's digits, a dictionary's JSON).
//
// The simulated user answers the dialogs through UISimulatedUser.h (the page channel's
// "dialog" world events, NativeUIWorldEvent.h).
//
// Lifetime: popups refer back to the plugin weakly: a choice made after the plugin is
// gone answers nothing. When the plugin is destroyed (its web view closes, the engine
// ends) every popup it shows is dismissed without answering and pending requests are
// dropped. Only the plugin's own frame closing lets go of its frame and application.
//
// Threads: main thread only (actions, delegate calls, handlers).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/views/H5CoreAlertViewController.h"
#include "core/engine/KXPlugin.h"
#include "platform/foundation/Dispatch.h"
#include "core/views/H5VUIToast.h"
#include "core/views/KXNativeImageSliderView.h"
#include "core/views/LMRUIDateTimePickerViewController.h"
#include "core/app/LMRUIWaitingView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIWindow.h"
#include "core/app/QXDFNavMenuStore.h"
#include "plugins/nativeui/KXPopTraceInfo.h"
#include "plugins/nativeui/QXKXPickerView.h"

class KXNativeUI : public KXPlugin,
                   public H5CoreAlertViewControllerDelegate,
                   public UIAlertViewDelegate,
                   public UIActionSheetDelegate,
                   public LMRUIDateTimePickerViewControllerDelegate,
                   public LMRUIWaitingViewDelegate,
                   public QXSlidrImageItemDelegate {
  RT_DECLARE(KXNativeUI)

 public:
  KXNativeUI() = default;
  ~KXNativeUI() override;

  // Observes "KXUICloseWaitingNotificationKey" (any sender).
  void initWithWebView(LMRHostFrame* frame, LMRHostApp* context) override;

  // --- page actions ---------------------------------------------------------------
  void alert(KXMethod* method);
  void confirm(KXMethod* method);
  void prompt(KXMethod* method);
  void actionSheet(KXMethod* method);
  // "_NativeObj_close:".
  void NativeObj_close(KXMethod* method);
  void pickDate(KXMethod* method);
  void pickTime(KXMethod* method);
  void toast(KXMethod* method);
  void closeToast(KXMethod* method);
  void WaitingView(KXMethod* method);
  void WaitingView_setTitle(KXMethod* method);
  void WaitingView_close(KXMethod* method);
  void closeWaiting(KXMethod* method);
  void showMenu(KXMethod* method);
  void hideMenu(KXMethod* method);
  rt::Ref<rt::Object> isTitlebarVisible(KXMethod* method);
  void setTitlebarVisible(KXMethod* method);
  rt::Ref<rt::Object> getTitlebarHeight(KXMethod* method);
  void setUiStyle(KXMethod* method);
  void previewImage(KXMethod* method);
  void closePreviewImage(KXMethod* method);
  void showPicker(KXMethod* method);
  void updatePicker(KXMethod* method);

  // --- lifecycle ------------------------------------------------------------------
  void onAppFrameWillClose(LMRCoreAppFrame* frame) override;
  void onDestroy() override;
  void onNeedLayout() override;

  // --- delegates --------------------------------------------------------------------
  void alertViewDidDismissWithButtonIndex(UIAlertView* view, int64_t index) override;
  void alertViewControllerClickedButtonAtIndex(H5CoreAlertViewController* controller, int64_t index) override;
  void actionSheetClickedButtonAtIndex(UIActionSheet* sheet, int64_t index) override;
  void didSelectDate(double date, LMRUIDateTimePickerViewController* picker) override;
  void didCancleSelect(LMRUIDateTimePickerViewController* picker) override;
  void hudWasHidden(LMRUIWaitingView* view) override;
  void longPressForIndex(int64_t index, const std::string& url, const std::string& path) override;
  // Observer of "KXUICloseWaitingNotificationKey".
  void handlCloseWaiting();

  // --- inside the plugin ------------------------------------------------------------
  // "promptCallbck:withButtonIndex:withText:".
  void promptCallbck(const std::string& callbackId, int64_t index, const std::optional<std::string>& text);
  // "tarckObj:withType:withCbid:".
  void tarckObj(rt::Object* popup, int64_t type, const std::string& callbackId);
  // "removeTraceObj:".
  void removeTraceObj(rt::Object* popup);
  // "addNativeObject:UUID:callBackid:type:"; nothing without a page id.
  void addNativeObject(rt::Object* popup, const std::string& pageId, const std::string& callbackId,
                       const std::string& type);

  // Removes the waiting view without answering.
  void WaitingView_close_internal();
  // "menuStoreWithStyle:withMenuItemStyles:".
  rt::Ref<QXDFNavMenuStore> menuStoreWithStyle(const vor::Json* style, const vor::Json* items, const std::string& baseURL);

  // The text a page value shows as: a string itself, a number its digits, true/false,
  // null the empty text, a dictionary or list its JSON.
  static std::string textForm(const vor::Json& value);

  static constexpr size_t kMaxQueuedIcons = 16;
  static vor::BoundedQueue& iconQueue();

  // --- for tests --------------------------------------------------------------------
  size_t popTraceCountForTesting() const { return m_pPopTrace.size(); }
  // Records whose popup is still alive.
  size_t livePopTraceCountForTesting() const;
  bool hasNativeObjArrayForTesting() const { return m_NativeObjArray.has_value(); }
  size_t nativeObjCountForTesting() const { return m_NativeObjArray ? m_NativeObjArray->size() : 0; }
  size_t datePickCountForTesting() const { return m_pDatePickDic.size(); }
  rt::Ref<QXKXPickerView> pickerViewForTesting() const { return pickerView.lock(); }
  rt::Ref<H5VUIToast> curToastForTesting() const { return curToast.lock(); }
  const rt::Ref<LMRUIWaitingView>& waitingViewForTesting() const { return m_pWaitingView; }
  rt::Ref<KXNativeImageSliderView> imageSliderViewForTesting() const { return imageSliderView.lock(); }
  const std::map<std::string, std::string>& previewImgDicForTesting() const { return m_previewImgDic; }

 private:
  struct NativeObj {
    rt::Ref<rt::Object> natObj;  // the entry owns the sheet
    std::string cbid;
    std::string type;
  };
  struct DatePickRequest {
    std::string key;
    std::string callbackId;
    rt::Ref<LMRUIDateTimePickerViewController> picker;  // kept while it is pending
  };

  rt::Ref<KXPopTraceInfo> recordFor(const rt::Object* popup) const;
  void dropRecord(const KXPopTraceInfo* record);
  // Presents over the top of what the core presents; false when nothing can present.
  bool present(UIViewController* controller, bool animated);
  // The view the frame's popups are shown in and measured from.
  rt::Ref<UIView> frameView() const;
  void showPicker(LMRUIDateTimePickerViewController* picker, KXMethod* method, const vor::Json* options);
  void answerPicker(LMRUIDateTimePickerViewController* picker, const std::optional<double>& date);
  void tearDown();
  // `fn` once the window has run its queued transitions (and those they queue, up to
  // `rounds` times).
  static void afterTransitions(UIWindow* window, int rounds, std::function<void()> fn);
  static void takeDown(const std::vector<rt::WeakRef<UIViewController>>& controllers);

  std::vector<DatePickRequest> m_pDatePickDic;
  std::map<uint64_t, rt::Ref<KXPopTraceInfo>> m_pPopTrace;
  std::optional<std::map<std::string, NativeObj>> m_NativeObjArray;
  // Dialogs shown without a record (the alert manager's, prompts on the current road),
  // so that they leave with the plugin too.
  std::vector<rt::WeakRef<UIViewController>> unrecorded_;
  bool tornDown_ = false;

  rt::WeakRef<H5VUIToast> curToast;
  rt::WeakRef<QXKXPickerView> pickerView;
  rt::Ref<LMRUIWaitingView> m_pWaitingView;
  rt::WeakRef<KXNativeImageSliderView> imageSliderView;
  std::map<std::string, std::string> m_previewImgDic;
  // Every preview made, so that none calls back into a plugin that is gone.
  std::vector<rt::WeakRef<KXNativeImageSliderView>> previews_;
  vor::NotificationCenter::Token closeWaitingToken_{};
};
