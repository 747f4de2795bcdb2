// The gallery's pick up to the end of choosing: permission, the permission alert,
// presentation, preselection, cancel and the maximum-reached event.
#include "plugins/gallery/KXGallery.h"

#include <algorithm>

#include "core/base/LMRKeys.h"
#include "core/data/QXLocalizable.h"
#include "core/engine/KWDeviceOSInfo.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/engine/LMRAppInfo.h"
#include "core/app/QXCoreAlertManager.h"
#include "core/web/LMRCoreAppFrame.h"
#include "packages/picker/QXRVImageManager.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"

// Takes a pick from the page's call to the end of choosing, and registers the methods the runtime
// calls by name. Control runs from pick through decide to presentPicker, or to refuse, whose alert
// can still lead back to presentPicker when access is limited. One shared Pick travels through the
// callbacks with its option, picker, popover and presented flag. It enters picks_ just before its
// picker is shown, and delegate callbacks find it there by comparing controller pointers. The
// cancel paths dismiss the views, answer the page and then call closePick, which cuts the
// delegates and removes the entry.
RT_DEFINE(KXGallery, KXPlugin, [](auto& b) {
  b.template method<&KXGallery::pick>("pick:")
      .template method<&KXGallery::save>("save:")
      .template classMethod<&KXGallery::authorizationStatus>("authorizationStatus");
})

namespace {

// The platform's access levels exist from its 14th version on.
bool hasAccessLevels() { return UIDevice::currentDevice()->systemMajorVersion() >= 14; }

// The plain query reports limited access as authorized, so from version 14 on the read-write level
// is asked for instead. Without that, decide would never see the limited case on those systems.
PHAuthorizationStatus libraryStatus() {
  return hasAccessLevels() ? PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite)
                           : PHPhotoLibrary::authorizationStatus();
}

// Refusal code that marks limited access inside the refusal handling; never answered.
constexpr int kLimited = 10;

std::string user(const char* key) { return QXLocalizable::userLocalizedStringForKey(key); }

}  // namespace

KXGallery::~KXGallery() = default;

// Folds the platform's states into three words for the page: restricted reads as denied, and
// limited as authorized because a pick can still go ahead. Only the status is read, so no
// permission prompt appears.
rt::Ref<NSString> KXGallery::authorizationStatus() {
  switch (libraryStatus()) {
    case PHAuthorizationStatusRestricted:
    case PHAuthorizationStatusDenied: return rt::str(g_lmr_string_denied);
    case PHAuthorizationStatusAuthorized:
    case PHAuthorizationStatusLimited: return rt::str(g_lmr_string_authorized);
    default: return rt::str(g_lmr_string_notDetermined);
  }
}

// These numbers are the plugin's own, not the platform's enum values: denied is 1 and restricted
// is 2 here. The plain query is used, so limited access falls under 3 with authorized. The cancel
// handlers compare the result with 1.
int64_t KXGallery::authorizeStatus() {
  switch (PHPhotoLibrary::authorizationStatus()) {
    case PHAuthorizationStatusNotDetermined: return 0;
    case PHAuthorizationStatusRestricted: return 2;
    case PHAuthorizationStatusDenied: return 1;
    default: return 3;
  }
}

// The page passes the answer callback first, the options second and the maximum-reached callback
// third. Without an argument list there is no callback id to answer, so the call ends silently.
// Without a frame the options are parsed against an empty rectangle.
void KXGallery::pick(KXMethod* method) {
  if (!method->arguments()) return;
  CGRect bounds{};
  if (rt::Ref<LMRCoreAppFrame> frame = JSFrameContext()) bounds = frame->getContentRect();
  const vor::Json* options = method->getArgumentAtIndex(1);
  auto pick = std::make_shared<Pick>();
  pick->option = KXGalleryOption::optionWithJSON(options ? *options : vor::Json(), bounds);
  pick->option->onmaxedCBId = callbackIdOf(method->getArgumentAtIndex(2));
  pick->option->callbackId = callbackIdOf(method->getArgumentAtIndex(0));

  bool pending = std::any_of(picks_.begin(), picks_.end(), [](const auto& p) { return p->presented; });
  int code = pending ? 7 : 0;
  PHAuthorizationStatus status = libraryStatus();
  if (status == PHAuthorizationStatusNotDetermined) {
    // The callback holds the plugin and the pick, so both outlive the wait for the user's answer.
    rt::Ref<KXGallery> self(this);
    // The plain request, as the pick has always asked; its answer comes on the library's
    // thread and is acted on on the main thread, where pickers are shown.
    PHPhotoLibrary::requestAuthorization([self, pick, code](PHAuthorizationStatus answered) {
      vor::mainQueue().async([self, pick, code, answered] {
        if (answered == PHAuthorizationStatusAuthorized) return self->decide(pick, answered, 0);
        // The plain request answers authorized for limited access on older systems.
        self->decide(pick, hasAccessLevels() ? libraryStatus() : answered, code);
      });
    });
    // The pick goes on from the callback. Falling through would call decide with the undetermined
    // status and refuse while the system's prompt is still open.
    return;
  }
  decide(pick, status, code);
}

// Limited access on version 14 and later goes through refuse with kLimited although the pick may
// still go ahead, because the permission alert is offered there. The incoming code counts only in
// the default branch; denied is 8 whatever was passed.
void KXGallery::decide(const std::shared_ptr<Pick>& pick, PHAuthorizationStatus status, int code) {
  switch (status) {
    case PHAuthorizationStatusAuthorized: return presentPicker(pick);
    case PHAuthorizationStatusDenied: return refuse(pick, 8, status);
    case PHAuthorizationStatusLimited:
      if (hasAccessLevels()) return refuse(pick, kLimited, status);
      return presentPicker(pick);
    default:
      // Restricted (parental controls) refuses as denied does when nothing else is to
      // be said: the page always hears why nothing was picked.
      return refuse(pick, code == 0 ? 8 : code, status);
  }
}

// A real refusal is answered at once, before any alert; kLimited is not, since the page still
// waits for the result of the pick. For example, denied with permissionAlert sends 8 and then
// shows the alert, while limited without permissionAlert sends nothing and opens the picker.
// Restricted gets its code but no alert.
void KXGallery::refuse(const std::shared_ptr<Pick>& pick, int code, PHAuthorizationStatus status) {
  const std::string& cb = pick->option->callbackId;
  if (code != kLimited) {
    auto r = LMRPluginResult::resultWithStatusMessageToErrorObjectWithMessage(2, code, errorMsgWithCode(code));
    toCallback(cb, r.get());
  }
  if (pick->option->permissionAlert) {
    bool limited = status == PHAuthorizationStatusLimited && hasAccessLevels();
    if (status == PHAuthorizationStatusDenied || limited) return showPermissionAlert(pick, code, status);
  }
  if (code == kLimited) presentPicker(pick);
}

// Denied access gives two buttons, settings and cancel; limited access adds a third that goes on
// with the photos already allowed. For a limited pick each button must either present the picker
// or answer the callback, because refuse has sent nothing yet.
void KXGallery::showPermissionAlert(const std::shared_ptr<Pick>& pick, int code, PHAuthorizationStatus status) {
  bool limited = status == PHAuthorizationStatusLimited;
  auto alert = UIAlertController::alertControllerWithTitle(
      user(limited ? "Can not access all photos in album" : "Can not access photos in album"),
      user(limited ? "Photo access restricted" : "No photo access"), UIAlertControllerStyleAlert);
  rt::Ref<KXGallery> self(this);
  alert->addAction(UIAlertAction::actionWithTitle(user("Go to system settings"), UIAlertActionStyleDefault,
                                                  [self, pick, code](UIAlertAction*) {
                                                    // A limited pick continues even when the user leaves
                                                    // for the settings, so the page still gets its
                                                    // answer from the picker. A denied pick was already
                                                    // answered and only opens the settings.
                                                    if (code == kLimited) self->presentPicker(pick);
                                                    auto app = UIApplication::sharedApplication();
                                                    if (app->canOpenURL(UIApplicationOpenSettingsURLString)) {
                                                      app->openURL(UIApplicationOpenSettingsURLString,
                                                                   vor::Json::object(), nullptr);
                                                    }
                                                  }));
  if (limited) {
    alert->addAction(UIAlertAction::actionWithTitle(user("Limit Alert Tips"), UIAlertActionStyleDefault,
                                                    [self, pick](UIAlertAction*) { self->presentPicker(pick); }));
  }
  alert->addAction(UIAlertAction::actionWithTitle(user("Cancel"), UIAlertActionStyleCancel,
                                                  [self, pick, code](UIAlertAction*) {
                                                    // A denied pick was answered (8) before the
                                                    // alert showed; its callback hears nothing more.
                                                    if (code == kLimited) self->toErrorCallback(pick->option->callbackId, -2);
                                                  }));
  vor::mainQueue().async([alert] { QXCoreAlertManager::presentDialog(alert.get(), true); });
}

// The key of a written file: its page path ("_doc/gallery_temp/...") rather than the
// text from the application's id on, since the sandbox's folders do not carry that id;
// a file URL, a page path and the sandbox path of one file give the same key.
std::optional<std::string> KXGallery::shortPath(const std::string& path) const {
  rt::Ref<LMRAppContext> app = appContext();
  if (!app) return std::nullopt;
  auto sys = KWPathUtil::h5Path2SysPath(path, "", app.get());
  if (!sys) return std::nullopt;
  return KWPathUtil::relativePath(*sys, app.get());
}

// Remembers which asset a written file came from, so that a later pick naming the file can
// preselect it. Nothing is stored without a key or an asset, and a second save under the same key
// replaces the first. The key is worked out before the lock is taken.
void KXGallery::saveShortPath(const std::string& path, const rt::Ref<PHAsset>& asset) {
  auto key = shortPath(path);
  if (!key || !asset) return;
  std::lock_guard l(shortPathsMutex_);
  defalutSelectImages_[*key] = asset;
}

// Keeps the order of the page's list and drops paths that have no remembered asset: for A, X, B
// with X unknown the result is A, B. A path listed twice gives its asset twice. shortPath runs
// here with shortPathsMutex_ held, so it must not lock that mutex itself.
std::vector<rt::Ref<PHAsset>> KXGallery::getDefalutSelectedAssetURLs(const std::vector<std::string>& selected) {
  std::vector<rt::Ref<PHAsset>> out;
  std::lock_guard l(shortPathsMutex_);
  if (defalutSelectImages_.empty()) return out;
  for (const auto& s : selected) {
    auto key = shortPath(s);
    if (!key) continue;
    if (auto it = defalutSelectImages_.find(*key); it != defalutSelectImages_.end()) out.push_back(it->second);
  }
  return out;
}

void KXGallery::presentSystemPicker(const std::shared_ptr<Pick>& pick) {
  const KXGalleryOption& o = *pick->option;
  auto picker = rt::make<UIImagePickerController>();
  picker->setDelegate(this, this);
  picker->sourceType = UIImagePickerControllerSourceTypePhotoLibrary;
  picker->setModalPresentationStyle(UIModalPresentationFullScreen);
  if (o.filters == KXGalleryOption::kFilterVideo) {
    picker->mediaTypes = {kUTTypeMovie};
  } else if (o.filters == KXGalleryOption::kFilterImage) {
    picker->mediaTypes = {kUTTypeImage};
  } else {
    picker->mediaTypes = {kUTTypeMovie, kUTTypeImage};
  }
  pick->systemPicker = picker;
  pick->presented = true;
  // The pick is registered before presentation because the delegate callbacks look it up in
  // picks_, and the failure callback answers only while presented is set.
  picks_.push_back(pick);
  presentPickerController(pick, picker.get());
  picker->presentationAsked();
}

// Serves both kinds of picker. The last callback runs when presentation fails; the presented check
// there keeps a pick that was already cancelled or closed from being answered twice.
void KXGallery::presentPickerController(const std::shared_ptr<Pick>& pick, UIViewController* controller) {
  rt::Ref<KXGallery> self(this);
  presentViewController(controller, pick->option->animation, nullptr, [self, pick](const std::string&) {
    // The user never saw a picker: the page hears that nothing was picked, as for a cancel.
    if (!pick->presented) return;
    self->toErrorCallback(pick->option->callbackId, -2);
    self->closePick(pick);
  });
}

std::shared_ptr<KXGallery::Pick> KXGallery::pickOfSystemPicker(UIImagePickerController* picker) const {
  for (const auto& p : picks_) {
    if (p->systemPicker.get() == picker) return p;
  }
  return nullptr;
}

void KXGallery::presentPicker(const std::shared_ptr<Pick>& pick) {
  // No crop, no several items, no maximum on the system's own picker.
  if (KWDeviceOSInfo::systemVersion() <= 0) return presentSystemPicker(pick);
  const KXGalleryOption& o = *pick->option;
  auto& additions = QXRVImageManagerAdditions::shared();
  // The manager is shared between picks and holds the option of the latest one. closePick compares
  // against it to see whether the crop callbacks are still its own to clear.
  additions.setOption(pick->option);
  bool cropDict = o.isCropMode() && o.crop.has_value();
  auto picker = rt::make<QXRVImagePickerController>(o.maximum, 4, this, this);
  picker->setModalPresentationStyle(UIModalPresentationFullScreen);
  picker->allowPickingVideo = o.filters != KXGalleryOption::kFilterImage;
  picker->allowPickingImage = o.filters != KXGalleryOption::kFilterVideo;
  picker->allowPreview = true;
  // Dismissal is left to dismissPicker, which knows whether the picker sits in a popover or is
  // shown full screen.
  picker->autoDismiss = false;
  picker->allowTakePicture = false;
  picker->allowTakeVideo = false;
  picker->allowPickingGif = !cropDict;
  // With a maximum of 9, a multiple pick allows 9 and a single pick 1; a crop pick with crop
  // settings allows 1 even when multiple is set.
  picker->maxImagesCount = cropDict ? 1 : (o.multiple ? o.maximum : 1);
  picker->allowPickingMultipleVideo = o.filters != KXGalleryOption::kFilterImage;
  // Video-only picks and mode 0 switch the full-image choice off, and modes other than 0, 1 and 2
  // switch it on. For modes 1 and 2 the picker's own default stays.
  if (o.filters == KXGalleryOption::kFilterVideo) {
    picker->allowPickingOriginalPhoto = false;
  } else if (o.compressMode == 0) {
    picker->allowPickingOriginalPhoto = false;
  } else if (o.compressMode != 1 && o.compressMode != 2) {
    picker->allowPickingOriginalPhoto = true;
  }
  if (o.compressMode == 1) {
    picker->isSelectOriginalPhoto = true;
    additions.setOriginImageOnly(true);
  }
  picker->showSelectedIndex = true;
  picker->selectedAssets = getDefalutSelectedAssetURLs(o.selected);
  // Must be set before showGrid, which takes the picker from the pick and uses it at once. The
  // settings and preselected assets above are also in place by then.
  pick->picker = picker;
  // The grid page is the picker's first page (the one the editor goes back to).
  showGrid(pick);
  if (o.isCropMode()) {
    installCropCallbacks(pick);
    rt::WeakRef<KXGallery> weak(this);
    picker->cropPhotoHandler = [weak, pick](rt::Ref<PHAsset> asset) {
      if (auto self = weak.lock()) self->openCropEditor(pick, std::move(asset));
    };
  }
  pick->presented = true;
  picks_.push_back(pick);
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  if (popoverSupported() && frame) {
    if (!pick->popover) pick->popover = UIPopoverController::popoverWithContentViewController(picker.get());
    pick->popover->setDelegate(this, this);
    // A rectangle given by the page is used with an arrow in any direction; the default one always
    // has the arrow pointing up. A false result means the popover did not appear, and control
    // falls through to the full-screen presentation.
    if (pick->popover->presentPopoverFromRect(o.rectValid ? o.rect : getDefaultPopRect(), frame.get(),
                                              o.rectValid ? UIPopoverArrowDirectionAny : UIPopoverArrowDirectionUp,
                                              o.animation)) {
      picker->presentationAsked();
      return;
    }
    // The frame is not on screen: the picker still shows, full screen.
    pick->popover->setDelegate(nullptr, nullptr);
    // dismissPicker chooses its way of closing by this field, so a leftover popover would keep the
    // full-screen picker from being dismissed.
    pick->popover = nullptr;
  }
  presentPickerController(pick, picker.get());
  picker->presentationAsked();
}

bool KXGallery::popoverSupported() const {
  return KWDeviceOSInfo::systemVersion() <= 2 && rt::getClass("UIPopoverController") &&
         UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
}

// A one-point anchor 240 points above the middle of the frame. Bounds of 768 by 1024 at the origin
// give (384, 272).
CGRect KXGallery::getDefaultPopRect() const {
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  CGRect b = frame ? frame->bounds() : CGRect{};
  return CGRect{{CGRectGetMidX(b), CGRectGetMidY(b) - 240}, {1, 1}};
}

// The popover is released only after dismissPicker, which still needs it to pick the right way to
// close. A pick without a callback id skips the answer, and closePick then clears its popover.
void KXGallery::popoverControllerDidDismissPopover(UIPopoverController* popover) {
  std::shared_ptr<Pick> pick;
  for (const auto& p : picks_) {
    if (p->popover.get() == popover) pick = p;
  }
  if (!pick) return;
  pick->presented = false;
  dismissPicker(pick);
  if (!pick->option->callbackId.empty()) {
    pick->popover->setDelegate(nullptr, nullptr);
    pick->popover = nullptr;
    bool legacyDenied = KWDeviceOSInfo::systemVersion() > 0 && authorizeStatus() == 1;
    toErrorCallback(pick->option->callbackId, legacyDenied ? 8 : -2);
  }
  closePick(pick);
}

// The default anchor is computed afresh from the frame's current bounds, so it follows a change of
// size. The rectangle is left as it came when the popover belongs to no open pick.
void KXGallery::popoverControllerWillRepositionPopoverToRect(UIPopoverController* popover, CGRect* rect,
                                                             rt::Ref<UIView>*) {
  if (!rect) return;
  for (const auto& p : picks_) {
    if (p->popover.get() == popover) *rect = p->option->rectValid ? p->option->rect : getDefaultPopRect();
  }
}

// Gives null once closePick has removed the entry, so a late delegate call for a finished pick is
// ignored by its caller.
std::shared_ptr<KXGallery::Pick> KXGallery::pickOf(QXRVImagePickerController* picker) const {
  for (const auto& p : picks_) {
    if (p->picker.get() == picker) return p;
  }
  return nullptr;
}

// Only takes the views down; answering the page and removing the pick are left to the caller. It
// has to run before closePick, which clears the controllers it works on.
void KXGallery::dismissPicker(const std::shared_ptr<Pick>& pick) {
  if (pick->systemPicker) pick->systemPicker->dismissViewControllerAnimated(pick->option->animation, nullptr);
  if (!pick->picker) return;
  pick->picker->hideProgressHUD();
  if (pick->popover) {
    pick->popover->dismissPopoverAnimated(pick->option->animation);
    pick->popover->setDelegate(nullptr, nullptr);
  } else {
    pick->picker->dismissViewControllerAnimated(pick->option->animation, nullptr);
  }
  if (KWDeviceOSInfo::systemVersion() <= 1) UIApplication::sharedApplication()->setStatusBarStyle(UIStatusBarStyleDefault);
}

// Ends a pick without answering it, so callers that owe the page a result send it themselves.
void KXGallery::closePick(const std::shared_ptr<Pick>& pick) {
  pick->presented = false;
  // Export work may still hold the pick on other threads; the picker goes here, on main.
  if (pick->picker) {
    pick->picker->setDelegate(nullptr, nullptr);
    // The handler holds the pick, which holds the picker, which holds the handler. Clearing it
    // breaks that cycle; otherwise none of them would be freed.
    pick->picker->cropPhotoHandler = nullptr;
    pick->picker->pageDriver = {};
  }
  pick->picker = nullptr;
  if (pick->popover) pick->popover->setDelegate(nullptr, nullptr);
  pick->popover = nullptr;
  if (pick->systemPicker) pick->systemPicker->setDelegate(nullptr, nullptr);
  pick->systemPicker = nullptr;
  auto& manager = QXRVImageManagerAdditions::shared();
  // A later pick may have put its own option into the shared manager. The comparison keeps closing
  // an older pick from wiping the newer one's crop callbacks.
  if (pick->option->isCropMode() && manager.option() == pick->option) {
    // The shared manager lets go of this pick's crop callbacks.
    manager.setCropSuccessCallback(nullptr);
    manager.setCropFailCallback(nullptr);
    manager.setCropCancelCallback(nullptr);
    manager.setOriginalEditImage(nullptr);
  }
  // The pointer passed in must live outside picks_: remove shifts elements while comparing with
  // it, so a reference into the vector could change midway. Callers pass their own copies.
  picks_.erase(std::remove(picks_.begin(), picks_.end(), pick), picks_.end());
}

void KXGallery::rv_imagePickerControllerDidCancel(QXRVImagePickerController* picker) {
  auto pick = pickOf(picker);
  if (!pick) return;
  pick->presented = false;
  dismissPicker(pick);
  // With the library permission denied, the page gets 8 instead of the plain cancel code -2, so it
  // can tell a missing permission from a user who changed their mind.
  bool legacyDenied = KWDeviceOSInfo::systemVersion() > 0 && authorizeStatus() == 1;
  toErrorCallback(pick->option->callbackId, legacyDenied ? 8 : -2);
  closePick(pick);
}

// Reports on the separate maximum-reached callback and leaves the pick open, so the event can come
// several times before the pick's own answer.
void KXGallery::rv_imagePickerControllerPickOverMaxCount(QXRVImagePickerController* picker) {
  auto pick = pickOf(picker);
  if (!pick) return;
  toSucessCallbackWithInt(pick->option->onmaxedCBId, 0, true);
}

// Frames other than the plugin's own are ignored. The open picks are closed without an answer,
// since the page that would hear it is going away.
void KXGallery::onAppFrameWillClose(LMRCoreAppFrame* frame) {
  if (!frame || frame->frameID() != JSFrameContextID()) return;
  // Walks a copy because closePick erases from picks_ during the loop; the copy also keeps each
  // pick alive until its turn is over.
  for (auto pick : std::vector<std::shared_ptr<Pick>>(picks_)) {
    if ((pick->picker && pick->picker->isViewLoaded()) || pick->systemPicker) dismissPicker(pick);
    closePick(pick);
  }
  for (auto& retry : std::vector<RetryAlert>(retryAlerts_)) retry.view->dismissWithClickedButtonIndex(0, false);
}

void KXGallery::imagePickerControllerDidCancel(UIImagePickerController* picker) {
  // The page hears that nothing was picked, as from the photo picker.
  auto pick = pickOfSystemPicker(picker);
  if (!pick) return;
  // Comes before closePick, which would drop the system picker and leave nothing to dismiss.
  dismissPicker(pick);
  toErrorCallback(pick->option->callbackId, -2);
  closePick(pick);
}
