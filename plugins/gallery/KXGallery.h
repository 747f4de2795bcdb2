// The gallery feature: pick photos and videos from the photo library into files under
// the page's folder, and save images and videos to the library.
//
//   pick [callback, options, maximum-reached callback]
//     Checks the photo-library permission (read-write level; limited access counts and
//     offers only the photos the user allowed), explains a refusal in an alert when the
//     options ask ("permissionAlert"), and presents the photo picker configured from the
//     options (KXGalleryOption). The chosen items are written one after another under
//     the option's save path ("_doc/gallery_temp/" by default, through the core's write
//     gate): photos compressed by the 1080 rule at JPEG quality 0.5 unless the user
//     chose the original size (GIFs and crop-mode data as they are, HEIC as JPEG; the
//     name's extension follows the bytes written), videos by the picker manager's
//     export (a video whose iCloud download fails asks the user to retry or leave it
//     out). The answer is {"multiple": ..., "files": [file URLs in pick order]}, or a
//     bare -4 (nothing picked) / -5 (no file written); cancel answers -2.
//     With a crop size ("crop" width and height) a picked photo opens the crop-to-size
//     editor over the picker; its confirm writes the cropped photo (fitted to the size
//     unless "resize" is false, JPEG at the crop's "quality", also into the album with
//     "saveToAlbum") and answers {"files": [its URL], "multiple": true}; its cancel goes
//     back to the picker; a crop that cannot be made or written answers the error -5.
//     Every pick keeps its own state: picks pending at once each answer their own
//     callback, exactly once.
//     On a pad with a core system version of 1 or 2 the photo picker shows in a
//     popover pointing up at a spot 240 points above the calling frame's centre (the
//     options name no anchor); a tap outside it answers as a cancel.
//   save [target, callback]
//     A local image or video (a page path, a file URL or a sandbox path, confined to the
//     readable roots like every page read) becomes a new library asset, answered
//     {"path": file URL}; an http(s) image is fetched by the core's image loader and
//     added, answered {"path": the asset's library URL}.
//
// Error answers: 8 library denied (and restricted), 7 a pick pending while the library
// may not be read, -3 bad target, 1 restricted / export failed, 2 denied (save), -2
// cancelled, -4 / -5 as above, -6 the remote image could not be fetched.
//
// Threads: actions, picker events and the collector run on the main thread; photo data
// arrives on the library's thread and is compressed on a global queue; answers go out
// from those threads (the plugin's answers may come from any thread), a crop pick's from
// the main thread once its picker was asked to leave. Work in flight holds the plugin.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/KXPlugin.h"
#include "platform/foundation/Dispatch.h"
#include "core/net/LMRImageLoader.h"
#include "packages/photopicker/KXGalleryOption.h"
#include "packages/picker/QXRVImagePickerController.h"
#include "platform/media/UIImagePickerController.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIPopoverController.h"
#include "runtime/NSString.h"

class KXGallery : public KXPlugin,
                  public QXRVImagePickerControllerDelegate,
                  public UIImagePickerControllerDelegate,
                  public H5CoreImageLoaderDelegate,
                  public UIAlertViewDelegate,
                  public UIPopoverControllerDelegate {
  RT_DECLARE(KXGallery)

 public:
  KXGallery() = default;
  ~KXGallery() override;

  void pick(KXMethod* method);
  void save(KXMethod* method);

  // The permission as the navigator asks for it: the core's status key (restricted and
  // denied: denied; authorized and limited: authorized; else not determined).
  static rt::Ref<NSString> authorizationStatus();
  // The plugin's own form of the legacy status: 0 not determined, 1 denied, 2
  // restricted, 3 authorized.
  int64_t authorizeStatus();

  // Closing this plugin's own frame dismisses its pickers and drops their picks
  // without an answer.
  void onAppFrameWillClose(LMRCoreAppFrame* frame) override;

  // QXRVImagePickerControllerDelegate
  void imagePickerControllerDidFinishPickingPhotos(QXRVImagePickerController* picker,
                                                   const std::vector<rt::Ref<UIImage>>& photos,
                                                   const std::vector<rt::Ref<PHAsset>>& assets,
                                                   bool isSelectOriginalPhoto) override;
  void imagePickerControllerDidFinishPickingVideo(QXRVImagePickerController* picker, rt::Ref<UIImage> cover,
                                                  rt::Ref<PHAsset> asset, bool isSelectOriginalPhoto) override;
  void rv_imagePickerControllerDidCancel(QXRVImagePickerController* picker) override;
  void rv_imagePickerControllerPickOverMaxCount(QXRVImagePickerController* picker) override;

  // UIImagePickerControllerDelegate: the system's library picker, shown instead of the
  // photo picker when the core's system version is 0 or less. The chosen photo is
  // written upright as "photo_<n>.png", a movie as "video_<n>.mov"; answered
  // {"multiple": false, "files": [its URL]}, or a bare -5 when nothing was written.
  // Its cancel answers -2.
  void imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* picker,
                                                          const UIImagePickerMediaInfo& info) override;
  void imagePickerControllerDidCancel(UIImagePickerController* picker) override;

  // UIPopoverControllerDelegate (the photo picker on a pad)
  void popoverControllerDidDismissPopover(UIPopoverController* popover) override;
  void popoverControllerWillRepositionPopoverToRect(UIPopoverController* popover, CGRect* rect,
                                                    rt::Ref<UIView>* view) override;

  // H5CoreImageLoaderDelegate (save's remote road)
  void imageLoaded(const std::string& bytes, const std::optional<std::string>& imagePath, int type,
                   const vor::Json& userInfo) override;
  void imageloadError(const std::string& why, const vor::Json& userInfo) override;

  // UIAlertViewDelegate: the retry alert of a video whose download failed (0 Cancel
  // leaves it out, 1 Retry exports it again).
  void alertViewDidDismissWithButtonIndex(UIAlertView* view, int64_t index) override;

  // "isValidUrl:": the whole text matches "[a-zA-z]+://[^\s]*".
  static bool isValidUrl(const std::string& text);

  // One pick: its option, picker and export state (main thread).
  struct Pick {
    rt::Ref<KXGalleryOption> option;
    rt::Ref<QXRVImagePickerController> picker;
    rt::Ref<UIImagePickerController> systemPicker;
    rt::Ref<UIPopoverController> popover;
    std::vector<rt::Ref<PHAsset>> assets;
    bool original = false;
    bool presented = false;
    vor::Json files = vor::Json::array();
  };

  size_t pendingPicksForTesting() const { return picks_.size(); }

  // A local file's save to the album reads and probes it in a bounded queue of its own:
  // at most kMaxQueuedSaves running or waiting; past that `save` answers -99 at once with
  // the queue's reason.
  static constexpr size_t kMaxQueuedSaves = 16;
  static vor::BoundedQueue& saveQueue();
  // A pick's photos compressed and written, in a bounded queue of their own (at most
  // kMaxQueuedExports running or waiting, process-wide): past that the photo is not
  // exported (the system log says why) and the pick answers as for a photo that could
  // not be made.
  static constexpr size_t kMaxQueuedExports = 16;
  static vor::BoundedQueue& exportQueue();

 private:
  // Permission: act on the status of a pick (maybe after asking).
  void decide(const std::shared_ptr<Pick>& pick, PHAuthorizationStatus status, int code);
  void refuse(const std::shared_ptr<Pick>& pick, int code, PHAuthorizationStatus status);
  void showPermissionAlert(const std::shared_ptr<Pick>& pick, int code, PHAuthorizationStatus status);
  void presentPicker(const std::shared_ptr<Pick>& pick);
  // The grid page as the picker's first page, and the simulated user's way through it
  // (KXGallery+Grid.cpp).
  void showGrid(const std::shared_ptr<Pick>& pick);
  void presentSystemPicker(const std::shared_ptr<Pick>& pick);
  // Presents the pick's picker; one that cannot be presented ends the pick as a cancel.
  void presentPickerController(const std::shared_ptr<Pick>& pick, UIViewController* controller);
  bool popoverSupported() const;
  CGRect getDefaultPopRect() const;
  std::shared_ptr<Pick> pickOfSystemPicker(UIImagePickerController* picker) const;
  std::vector<rt::Ref<PHAsset>> getDefalutSelectedAssetURLs(const std::vector<std::string>& selected);
  std::optional<std::string> shortPath(const std::string& path) const;
  void saveShortPath(const std::string& path, const rt::Ref<PHAsset>& asset);

  // Export (road by road; KXGallery+Export.cpp).
  void scheduleDownLoadAssets(const std::shared_ptr<Pick>& pick, size_t index);
  void downloadImage(const std::shared_ptr<Pick>& pick, size_t index);
  void downloadVideo(const std::shared_ptr<Pick>& pick, size_t index);
  std::optional<std::string> saveImageAsset(std::string data, const PHAsset& asset, const KXGalleryOption& option,
                                            bool original);
  void postNotification(const std::shared_ptr<Pick>& pick, size_t index, std::optional<std::string> file);

  // Crop-to-size (KXGallery+Crop.cpp).
  void installCropCallbacks(const std::shared_ptr<Pick>& pick);
  void openCropEditor(const std::shared_ptr<Pick>& pick, rt::Ref<PHAsset> asset);
  void cropSucceeded(const std::shared_ptr<Pick>& pick, rt::Ref<UIImage> image);
  void cropFailed(const std::shared_ptr<Pick>& pick);
  // On the main thread: the picker leaves, the pick closes, then the page hears `answer`.
  void endCropPick(const std::shared_ptr<Pick>& pick, rt::Ref<LMRPluginResult> answer);

  void dismissPicker(const std::shared_ptr<Pick>& pick);
  void closePick(const std::shared_ptr<Pick>& pick);
  std::shared_ptr<Pick> pickOf(QXRVImagePickerController* picker) const;

  // Save (KXGallery+Save.cpp).
  void decideSave(const vor::Json& target, const std::string& callbackId, PHAuthorizationStatus status);
  void saveImageByCommand(const vor::Json& target, const std::string& callbackId);
  void saveLocalFile(const std::string& path, const std::string& callbackId);

  std::vector<std::shared_ptr<Pick>> picks_;
  struct RetryAlert {
    rt::Ref<UIAlertView> view;
    std::shared_ptr<Pick> pick;
    size_t index;
  };
  std::vector<RetryAlert> retryAlerts_;
  // Short path of every photo file written by a pick -> its asset, for preselection.
  mutable std::mutex shortPathsMutex_;
  std::map<std::string, rt::Ref<PHAsset>> defalutSelectImages_;
};
