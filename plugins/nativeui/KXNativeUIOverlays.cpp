// Toast, waiting view, title-bar menu, title bar, UI style and image preview.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/base/KWParse.h"
#include "core/engine/KWPathUtil.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/data/QXColorCSS.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "plugins/nativeui/KXNativeUI.h"
#include "runtime/Ascii.h"

namespace {

// closeWaiting posts this name to the shared notification center and each plugin set up by
// initWithWebView listens for it, so a call from one page closes the waiting views of the other
// web views too.
constexpr const char* kCloseWaitingNotification = "KXUICloseWaitingNotificationKey";
constexpr const char* kCheckedIcon = "MarloweApi.bundle/selected_barbutton";

constexpr auto at = &KXPluginParamHelper::valueAtIndex;

// Folds JSON of any other type into null, so the code below handles two cases: an object or
// nothing. Options given as the string "richtext" therefore count as no options.
const vor::Json* dictOrNull(const vor::Json* v) { return v && v->is_object() ? v : nullptr; }

std::optional<std::string> stringIn(const vor::Json* dict, const char* key) {
  return KXPluginParamHelper::getStringValueInDict(dictOrNull(dict), key);
}

// An absent value matches nothing. Both sides are lowered, so the page may write "LONG" or "long".
bool equalsIgnoringCase(const std::optional<std::string>& a, const char* b) { return a && vor::asciiLower(*a) == vor::asciiLower(b); }

// The key window wins; the app window's content view is the fallback. Both can be missing, so
// callers have to check for null before adding a view.
rt::Ref<UIView> keyWindowOr(LMRAppWindow* appWindow) {
  if (rt::Ref<UIWindow> key = UIApplication::sharedApplication()->keyWindow()) return key;
  return appWindow ? rt::Ref<UIView>(appWindow->contentView()) : nullptr;
}

}  // namespace

void KXNativeUI::initWithWebView(LMRHostFrame* frame, LMRHostApp* context) {
  KXPlugin::initWithWebView(frame, context);
  rt::WeakRef<KXNativeUI> weak(this);
  // The block holds the plugin weakly, so being registered does not keep the plugin alive, and a
  // notification that comes after it is gone does nothing.
  closeWaitingToken_ = vor::NotificationCenter::defaultCenter().addObserver(
      this, kCloseWaitingNotification, nullptr, [weak](const vor::Notification&) {
        if (rt::Ref<KXNativeUI> self = weak.lock()) self->handlCloseWaiting();
      });
}

// --- toast -------------------------------------------------------------------------

vor::BoundedQueue& KXNativeUI::iconQueue() {
  // It lives for the process: a decode may outlive its toast.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("toast icons", vor::processorCount(), kMaxQueuedIcons);
  return *q;
}

// Builds the toast, applies the options, starts the icon's decoding in the background and shows
// the toast without waiting for it. The page gets no callback. The arguments have the form
// [unused, [message, options]].
void KXNativeUI::toast(KXMethod* method) {
  const vor::Json* list = method->getArgumentAtIndex(1);
  const vor::Json* m = at(list, 0);
  std::string message = m && m->is_string() ? m->get<std::string>() : std::string();
  // The toast shows all the same, empty; a page that put its text elsewhere learns why.
  if (!m || !m->is_string()) {
    LMRLOG::NSLog("NativeUI toast: no message text in the arguments' second element, [message, options]; the toast is empty");
  }
  const vor::Json* options = dictOrNull(at(list, 1));
  rt::Ref<LMRAppContext> app = appContext();
  rt::Ref<UIView> parent = keyWindowOr(app ? app->appWindow() : nullptr);
  // With neither a key window nor a content view there is nowhere to put the toast, and the call
  // ends without showing one.
  if (!parent) return;
  bool rich = equalsIgnoringCase(stringIn(options, g_lmr_string_type), "richtext");
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  std::string baseURL = frame ? frame->baseURL() : std::string();
  auto toast = rt::make<H5VUIToast>(parent.get(), rich ? 1 : 0);
  toast->setBaseURL(baseURL);
  // The style is set for rich text only. A rich toast without "richTextStyle" gets a null JSON
  // value, so its style counts as given, while a plain toast's stays unset.
  if (rich) toast->setRichTextStyle(KXPluginParamHelper::valueInDict(options, "richTextStyle")
                                        ? *KXPluginParamHelper::valueInDict(options, "richTextStyle")
                                        : vor::Json());
  toast->setJsContextWebviewId(method->htmlID());
  toast->setLabelText(message);
  // Both sizes start at 0 and a missing option leaves them there: "24px" for iconWidth alone gives
  // 24 by 0.
  double w = 0, h = 0;
  KW_Parse_GetMeasurement(KXPluginParamHelper::valueInDict(options, "iconWidth"), &w, 0);
  KW_Parse_GetMeasurement(KXPluginParamHelper::valueInDict(options, "iconHeight"), &h, 0);
  toast->setImageSize(CGSize{w, h});
  if (auto icon = stringIn(options, g_lmr_string_icon)) {
    // The path utility confines page paths to the application's sandbox and www. The
    // icon is a page-named image: read and decoded in the icons' queue, never here.
    if (auto path = KWPathUtil::h5Path2SysPath(*icon, baseURL, app.get())) {
      // The queued block must not keep the toast alive: it may hide and go while its icon is still
      // being read.
      rt::WeakRef<H5VUIToast> weak(toast.get());
      bool taken = iconQueue().tryAsync([weak, file = *path] {
        rt::Ref<UIImage> image = UIImage::imageWithContentsOfFile(file);
        // A missing file or one that is no image ends here, and the toast stays as it is, without
        // an icon.
        if (!image) return;
        // Views are touched on the main thread only, so the decoded image travels back there, and
        // the toast is locked there, just before use.
        vor::mainQueue().async([weak, image] {
          rt::Ref<H5VUIToast> shown = weak.lock();
          if (!shown) return;
          shown->setIconImage(image);
        });
      });
      // tryAsync refuses work when the queue is at its bound. The icon is then dropped for good,
      // not tried again, and the toast itself still appears.
      if (!taken) LMRLOG::NSLog("NativeUI toast: the icon is not shown: " + iconQueue().refusal());
    }
  }
  // Each setter below runs only for a value it knows, so the toast's own defaults stand otherwise:
  // "short" keeps the default time and "bottom" leaves the vertical alignment unset.
  if (options) {
    if (equalsIgnoringCase(stringIn(options, g_lmr_string_style), "inline")) toast->setLayoutMode(1);
    // In seconds.
    if (equalsIgnoringCase(stringIn(options, g_lmr_string_duration), g_lmr_string_long)) toast->setAutoHideTime(3.5);
    auto align = stringIn(options, g_lmr_string_align);
    if (equalsIgnoringCase(align, g_lmr_string_left)) {
      toast->setAlignment(0);
    } else if (equalsIgnoringCase(align, g_lmr_string_right)) {
      toast->setAlignment(1);
    }
    auto valign = stringIn(options, "verticalAlign");
    if (equalsIgnoringCase(valign, g_lmr_string_top)) {
      toast->setVerticalAlignment(3);
    } else if (equalsIgnoringCase(valign, g_lmr_string_center)) {
      toast->setVerticalAlignment(2);
    }
    if (auto bk = stringIn(options, g_lmr_string_background)) toast->setBkColor(qx_colorWithCSS(*bk));
  }
  parent->addSubview(toast.get());
  toast->show(true);
  // Kept weakly, and only for the newest toast. An earlier one stays on screen until its own time
  // runs out, out of closeToast's reach.
  curToast = toast.get();
}

void KXNativeUI::closeToast(KXMethod*) {
  // If the toast has already gone, the weak reference is empty and the call does nothing.
  if (rt::Ref<H5VUIToast> t = curToast.lock()) t->hide(false);
}

// --- waiting view ------------------------------------------------------------------

void KXNativeUI::WaitingView(KXMethod* method) {
  // One waiting view per plugin. A second request is dropped whole: its title is not shown and its
  // callback id is never answered.
  if (m_pWaitingView) return;
  const vor::Json* id = method->getArgumentAtIndex(0);
  const vor::Json* list = method->getArgumentAtIndex(1);
  const vor::Json* t = at(list, 0);
  const vor::Json* options = dictOrNull(at(list, 1));
  std::string callbackId = callbackIdOf(at(list, 2));
  rt::Ref<LMRAppContext> app = appContext();
  LMRAppWindow* appWindow = app ? app->appWindow() : nullptr;
  // Unlike the toast, the waiting view needs an app window even when there is a key window to hold
  // it.
  if (!appWindow) return;
  rt::Ref<UIView> parent = keyWindowOr(appWindow);
  if (!parent) return;
  auto view = rt::make<LMRUIWaitingView>(parent.get());
  // When the view hides by itself it reports to hudWasHidden through this delegate.
  // WaitingView_close_internal clears it again, so a view that has been let go of no longer calls
  // the plugin.
  view->setWaitingViewDelegate(this);
  view->setJSFrameContext(JSFrameContext().get());
  view->setAppContext(app.get());
  view->setWaitingOptions(options ? *options : vor::Json::object());
  if (t && t->is_string()) view->setDetailsLabelText(t->get<std::string>());
  view->setUUID(id && id->is_string() ? id->get<std::string>() : std::string());
  view->setCallBackID(callbackId);
  parent->addSubview(view.get());
  view->show(true);
  // This strong reference also serves as the "open" flag that the other waiting view methods test.
  m_pWaitingView = view;
}

void KXNativeUI::WaitingView_setTitle(KXMethod* method) {
  const vor::Json* t = at(method->getArgumentAtIndex(1), 0);
  // A title that is not a string leaves the present text alone.
  if (m_pWaitingView && t && t->is_string()) m_pWaitingView->setDetailsLabelText(t->get<std::string>());
}

void KXNativeUI::WaitingView_close(KXMethod*) {
  if (!m_pWaitingView) return;
  // The callback id has to be copied before the close, which lets go of the view holding it. Since
  // the close also empties m_pWaitingView, a second call returns above and the page is answered
  // once, with 0.
  std::string callbackId = m_pWaitingView->callBackID();
  WaitingView_close_internal();
  toSucessCallbackWithInt(callbackId, 0);
}

// The path for a view that hides by itself rather than at the page's request. It ends like
// WaitingView_close, so whichever comes first sends the single answer.
void KXNativeUI::hudWasHidden(LMRUIWaitingView* view) {
  if (!view) return;
  std::string callbackId = view->callBackID();
  // Only our own view is ours to answer and let go of.
  if (view != m_pWaitingView.get()) return;
  WaitingView_close_internal();
  toSucessCallbackWithInt(callbackId, 0);
}

// Removes the view without answering the page; callers that owe an answer send it afterwards.
void KXNativeUI::WaitingView_close_internal() {
  // Moving the reference into a local empties the member first, so a call that comes back in
  // during the removal finds no open view, while the local keeps the view alive until the end.
  rt::Ref<LMRUIWaitingView> view = std::move(m_pWaitingView);
  m_pWaitingView = nullptr;
  if (!view) return;
  view->setWaitingViewDelegate(nullptr);
  view->removeFromSuperview();
}

// This plugin's own waiting view closes by the same route, through the observer set in
// initWithWebView.
void KXNativeUI::closeWaiting(KXMethod*) { vor::NotificationCenter::defaultCenter().post(kCloseWaitingNotification); }

void KXNativeUI::handlCloseWaiting() { WaitingView_close(nullptr); }

// The size comes from the app window, even when the view's parent is the key window.
void KXNativeUI::onNeedLayout() {
  if (!m_pWaitingView) return;
  rt::Ref<LMRAppContext> app = appContext();
  if (!app || !app->appWindow()) return;
  CGRect rect = app->appWindow()->bounds();
  m_pWaitingView->setFrame(rect);
  m_pWaitingView->autoLayout(rect);
}

// --- menu ----------------------------------------------------------------------------

rt::Ref<QXDFNavMenuStore> KXNativeUI::menuStoreWithStyle(const vor::Json* style, const vor::Json* items,
                                                         const std::string& baseURL) {
  // A style that is not an object gives the defaults: an empty title and no badge.
  style = dictOrNull(style);
  auto store = rt::make<QXDFNavMenuStore>();
  store->setTitle(KXPluginParamHelper::getStringValueInDict(style, g_lmr_string_title, ""));
  store->setBadge(KXPluginParamHelper::getBoolValueInDict(style, "badge", false));
  std::vector<rt::Ref<QXDFNavMenuItem>> list;
  rt::Ref<LMRAppContext> app = appContext();
  if (items && items->is_array()) {
    for (const auto& entry : *items) {
      // An entry that is not an object still makes an item, with an empty title. Skipping it would
      // shift the later items, and the index sent by showMenu would no longer match the page's
      // list.
      const vor::Json* e = dictOrNull(&entry);
      auto item = rt::make<QXDFNavMenuItem>();
      item->setTitle(KXPluginParamHelper::getStringValueInDict(e, g_lmr_string_title, ""));
      std::string icon = KXPluginParamHelper::getStringValueInDict(e, g_lmr_string_icon, "");
      std::string path = icon.empty() ? std::string() : KWPathUtil::h5Path2SysPath(icon, baseURL, app.get()).value_or("");
      bool checked = KXPluginParamHelper::getBoolValueInDict(e, "checked", false);
      // The check mark image stands in only when a checked item has no usable icon; an icon that
      // resolves to a path wins over it.
      if (checked && path.empty()) path = kCheckedIcon;
      item->setIconPath(path);
      item->setChecked(checked);
      list.push_back(item);
    }
  }
  store->setMenuItemArray(std::move(list));
  return store;
}

// The inner list is [style, items, item callback id]. The id for clicks on the title does not have
// a place of its own there but comes inside the style object.
void KXNativeUI::showMenu(KXMethod* method) {
  const vor::Json* list = method->getArgumentAtIndex(1);
  const vor::Json* style = at(list, 0);
  const vor::Json* items = at(list, 1);
  std::string itemCallbackId = callbackIdOf(at(list, 2));
  std::string clickCallbackId = stringIn(style, "__quib__onclickCallbackId").value_or("");
  rt::Ref<LMRAppContext> app = appContext();
  if (!app || !app->appWindow()) return;
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  auto store = menuStoreWithStyle(style, items, frame ? frame->baseURL() : std::string());
  // The window holds the blocks, and they the plugin, until the menu is dismissed.
  rt::Ref<KXNativeUI> self(this);
  app->appWindow()->showMenu(
      store.get(),
      [self, clickCallbackId] {
        auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, vor::Json::object());
        // The callback is kept because the menu can report again: choosing item 2 twice sends
        // {"index": 2} twice to the same id. The same holds for the item block below.
        r->setKeepCallback(true);
        self->toCallback(clickCallbackId, r.get());
      },
      [self, itemCallbackId](int64_t index) {
        auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK,
                                                                      {{g_lmr_string_index, index}});
        r->setKeepCallback(true);
        self->toCallback(itemCallbackId, r.get());
      },
      [] {});
}

void KXNativeUI::hideMenu(KXMethod*) {
  rt::Ref<LMRAppContext> app = appContext();
  if (!app || !app->appWindow()) return;
  app->appWindow()->dismissMenu();
  // Dismissing is followed by clearing the store, so the window does not go on holding the items
  // of a hidden menu.
  app->appWindow()->setShowMenuStore(nullptr);
}

// --- title bar and UI style ------------------------------------------------------------

rt::Ref<rt::Object> KXNativeUI::isTitlebarVisible(KXMethod*) {
  bool visible = false;
  // The caller needs its result at once, so the window is read on the main thread while this call
  // waits. The lambda writes to a local by reference, which relies on that wait. Without an app
  // window the answer is false.
  LMRCore::syncRunInMainThread([&] {
    rt::Ref<LMRAppContext> app = appContext();
    visible = app && app->appWindow() && !app->appWindow()->isBarHidden();
  });
  return LMRPluginResult::resultWithBool(visible);
}

void KXNativeUI::setTitlebarVisible(KXMethod* method) {
  const vor::Json* v = at(method->getArgumentAtIndex(1), 0);
  // Only a boolean false hides the bar. A missing value, or one such as the string "no", shows it.
  bool visible = v && v->is_boolean() ? v->get<bool>() : true;
  rt::Ref<LMRAppContext> app = appContext();
  if (app && app->appWindow()) app->appWindow()->setBarVisble(visible);
}

rt::Ref<rt::Object> KXNativeUI::getTitlebarHeight(KXMethod*) {
  double height = 0;
  LMRCore::syncRunInMainThread([&] {
    rt::Ref<LMRAppContext> app = appContext();
    if (app && app->appWindow()) height = app->appWindow()->getBarRect().size.height;
  });
  // Casting an infinity or NaN to an integer is undefined behaviour, so such heights become 0
  // first. The cast below drops the fraction: 44.7 gives 44.
  if (!std::isfinite(height)) height = 0;
  return LMRPluginResult::resultWithInt(static_cast<int64_t>(height));
}

void KXNativeUI::setUiStyle(KXMethod* method) {
  // The style is the first argument itself, not an element of an inner list as in the methods
  // above.
  std::optional<std::string> style = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  if (!style) return;
  std::string s = vor::asciiLower(*style);
  // The block owns a copy of the text, since it runs after this call has returned; the key window
  // is looked up at that later time.
  vor::mainQueue().async([s] {
    // A word other than the two known ones goes back to following the system.
    UIUserInterfaceStyle value = s == g_lmr_string_dark    ? UIUserInterfaceStyleDark
                                 : s == g_lmr_string_light ? UIUserInterfaceStyleLight
                                                           : UIUserInterfaceStyleUnspecified;
    rt::Ref<UIWindow> key = UIApplication::sharedApplication()->keyWindow();
    if (!key) return;
    key->setOverrideUserInterfaceStyle(value);
    // The status bar takes its look from the view controllers, so it has to be asked to refresh
    // when the style changes.
    if (rt::Ref<UIViewController> root = key->rootViewController()) root->setNeedsStatusBarAppearanceUpdate();
  });
}

// --- image preview -------------------------------------------------------------------

void KXNativeUI::previewImage(KXMethod* method) {
  const vor::Json* list = method->getArgumentAtIndex(1);
  const vor::Json* images = nullptr;
  const vor::Json* options = nullptr;
  std::string callbackId;
  if (list && list->is_array()) {
    images = at(list, 0);
    if (list->size() >= 2) options = dictOrNull(at(list, 1));
    callbackId = callbackIdOf(at(list, 2));
  }
  // Only a string web view id and a callback id make an entry.
  if (!method->htmlID().empty() && !callbackId.empty()) m_previewImgDic[method->htmlID()] = callbackId;
  vor::Json imageList = vor::Json::array();
  // A single image and a list end in the same form: "a.png" becomes [{"src": "a.png"}]. Other
  // types give an empty list, and the slider is still made.
  if (images && images->is_string()) {
    imageList.push_back({{"src", *images}});
  } else if (images && images->is_array()) {
    for (const auto& e : *images) imageList.push_back({{"src", e}});
  }
  std::string indicatorText = KXPluginParamHelper::getStringValueInDict(options, "indicator", "");
  // The comparison is case-sensitive, unlike the toast's options: "number" gives 2, but "Number"
  // falls to the default 1.
  uint64_t indicator = indicatorText == "none" ? 0 : indicatorText == "number" ? 2 : 1;
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  vor::Json sliderOptions = {
      {"loop", KXPluginParamHelper::getBoolValueInDict(options, "loop", false)},
      {"fullscreen", true},
      {g_lmr_string_baseURL, frame ? frame->baseURL() : std::string()},
      {"images", std::move(imageList)},
      {"current", KXPluginParamHelper::getIntValueInDict(options, "current", 0)},
      {"indicator", indicator},
  };
  auto slider = rt::make<KXNativeImageSliderView>(std::move(sliderOptions));
  // A weak reference to the newest slider, for closePreviewImage. The plugin owns no slider, so
  // after this call the view tree has to keep it alive.
  imageSliderView = slider.get();
  // Entries of sliders already gone are dropped before the new one is added, so the list does not
  // grow with each preview.
  std::erase_if(previews_, [](const auto& w) { return !w.lock(); });
  previews_.emplace_back(slider.get());
  slider->setDelegate(this);
  slider->setContext(this);
  slider->setBelongTo(2);
  rt::Ref<UIColor> bg;
  if (auto css = stringIn(options, "background")) bg = qx_colorWithCSS(*css);
  // No "background", or one that yields no colour, gives black.
  slider->setSliderBgColor(bg ? bg : UIColor::blackColor());
  slider->setIsPreviewImage(true);
  slider->setItemsCanZooming(true);
  rt::Ref<LMRAppContext> app = appContext();
  if (app && app->appWindow()) {
    slider->setFrame(app->appWindow()->bounds());
    app->appWindow()->addSubview(slider.get());
  }
}

void KXNativeUI::closePreviewImage(KXMethod*) {
  // A slider that has already gone leaves the reference empty, and nothing happens.
  if (rt::Ref<KXNativeImageSliderView> s = imageSliderView.lock()) s->exitBroswerMode();
}

// Called by the slider, whose delegate this plugin is. Without a registered callback id there is
// no one to tell.
void KXNativeUI::longPressForIndex(int64_t index, const std::string& url, const std::string& path) {
  if (m_previewImgDic.empty()) return;
  auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(
      LMRCommandStatusOK, {{"index", index}, {"url", url}, {"path", path}});
  // Further long presses may follow on the same preview, so the callback must survive the first
  // answer.
  r->setKeepCallback(true);
  toCallback(m_previewImgDic.begin()->second, r.get());
}
