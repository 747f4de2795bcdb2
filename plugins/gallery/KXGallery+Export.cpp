// The end of a pick: each chosen item written as a file, one after another, and the one
// answer with the files.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/base/LMRLOG.h"
#include "core/data/QXLocalizable.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/net/LMRImageLoader.h"
#include "plugins/gallery/KXGallery.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/photopicker/UIImage+QX_LubanCompress.h"
#include "packages/hud/ProgressHUD.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/URL.h"
#include "runtime/Ascii.h"

namespace {

// The name's extension made to fit the bytes: a photo re-encoded as JPEG (a compressed
// PNG, a HEIC) must not keep ".PNG" or ".HEIC".
std::string nameForBytes(const std::string& name, std::string_view data) {
  // Each row pairs a format code with the extensions accepted for it; the first one is used when
  // the name has to change.
  static const std::pair<int, std::vector<std::string>> kinds[] = {
      {1, {"jpg", "jpeg"}}, {2, {"png"}}, {3, {"gif"}}, {6, {"heic", "heif"}}};
  int format = qx_imageFormat(data);
  size_t dot = name.rfind('.');
  // Compared in lower case, so "A.JPG" with JPEG bytes is returned as it is, capitals included.
  std::string ext = dot == std::string::npos ? std::string() : vor::asciiLower(name.substr(dot + 1));
  for (const auto& [code, exts] : kinds) {
    if (code != format) continue;
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return name;
    // Only the text after the last dot is replaced: "IMG.1.HEIC" with JPEG bytes becomes
    // "IMG.1.jpg". A name without a dot gets the extension added.
    return (dot == std::string::npos ? name : name.substr(0, dot)) + "." + exts.front();
  }
  // Bytes of a format not in the table leave the name alone, as there is no better extension to
  // give.
  return name;
}

// Fills the localized text's two placeholders in order, the exporter's message first and the error
// second; a missing error is written as "(null)".
void logExportFailure(const std::string& message, const rt::Ref<NSError>& error) {
  std::string text = QXLocalizable::devLocalizedStringForKey("Video export failed: %@,error:%@");
  size_t from = 0;
  for (const std::string& part : {message, error ? error->localizedDescription() : std::string("(null)")}) {
    size_t at = text.find("%@", from);
    // A translation with fewer placeholders still gets logged, without the parts that have no
    // place.
    if (at == std::string::npos) break;
    text.replace(at, 2, part);
    // The search goes on behind the inserted text, so a "%@" inside the message itself is not
    // taken for the next placeholder.
    from = at + part.size();
  }
  LMRLOG::NSLog(text);
}

// Callers hold either a plain path or a finished URL. Text that already has the scheme is returned
// unchanged, which makes a second pass harmless: postNotification can convert whatever an exporter
// hands it.
std::string fileURLString(const std::string& pathOrURL) {
  if (pathOrURL.find("file://") != std::string::npos) return pathOrURL;
  return vor::URL::fileURLWithPath(pathOrURL).toString();
}

}  // namespace

// Starts the export chain: one item is exported at a time, and postNotification moves to the next
// or gives the answer.
void KXGallery::imagePickerControllerDidFinishPickingPhotos(QXRVImagePickerController* picker,
                                                            const std::vector<rt::Ref<UIImage>>& photos,
                                                            const std::vector<rt::Ref<PHAsset>>& assets,
                                                            bool isSelectOriginalPhoto) {
  (void)photos;  // the files are made from the originals, not the picker's photos
  auto pick = pickOf(picker);
  // A picker that belongs to no pick is ignored, as there is no callback to answer.
  if (!pick) return;
  pick->presented = false;
  pick->assets = assets;
  pick->original = isSelectOriginalPhoto;
  if (assets.empty()) {
    // Nothing to export: the one answer is -4 and the pick ends here.
    toCallback(pick->option->callbackId, LMRPluginResult::resultWithStatusMessageAsInt(2, -4).get());
    dismissPicker(pick);
    return closePick(pick);
  }
  picker->showProgressHUD();
  // Index 0 is valid here because the empty list has returned above.
  scheduleDownLoadAssets(pick, 0);
}

// The index must be below the number of assets; postNotification checks that before it comes back
// here. Whatever is not a photo or a GIF goes the video way.
void KXGallery::scheduleDownLoadAssets(const std::shared_ptr<Pick>& pick, size_t index) {
  switch (QXRVImageManager::getAssetType(*pick->assets[index])) {
    case QXRVAssetModelMediaTypePhoto:
    case QXRVAssetModelMediaTypePhotoGif: return downloadImage(pick, index);
    default: return downloadVideo(pick, index);
  }
}

// Fetches the original bytes, then either keeps them or compresses them on the export queue. Each
// way out goes through report exactly once; a way without it would leave the chain standing, with
// the progress display up and the page unanswered.
void KXGallery::downloadImage(const std::shared_ptr<Pick>& pick, size_t index) {
  rt::Ref<KXGallery> self(this);
  rt::Ref<PHAsset> asset = pick->assets[index];
  bool original = pick->original;
  QXRVImageManager::manager()->getOriginalPhotoDataWithAsset(
      asset, [self, pick, index, asset, original](std::optional<std::string> data, PHRequestInfo, bool) {
        auto report = [self, pick, index](std::optional<std::string> file) {
          // The place is given up before the main queue is asked to go on, because that step may
          // put the next photo on the same queue.
          vor::BoundedQueue::freePlace();
          vor::mainQueue().async([self, pick, index, file = std::move(file)] {
            self->postNotification(pick, index, file);
          });
        };
        // A photo without data counts as a failed item: it adds no file, and the chain goes on
        // with the next.
        if (!data) return report(std::nullopt);
        const KXGalleryOption& o = *pick->option;
        // Three cases keep their bytes: the user asked for originals, the photo is a GIF, whose
        // animation a JPEG cannot hold, or the pick is in crop mode with a crop set.
        bool keep = original || qx_imageFormat(*data) == 3 || (o.isCropMode() && o.crop.has_value());
        // The last argument only chooses the word in the file name, so a GIF kept without the
        // original flag is still named "compressed".
        if (keep) return report(self->saveImageAsset(std::move(*data), *asset, o, original));
        // Decoding and re-encoding a photo is long work: off the library's thread.
        bool taken = exportQueue().tryAsync([self, pick, asset, report, data = std::move(*data)] {
          auto jpeg = QX_LubanCompress::dataWithOriginalData(data, 0.5);
          if (!jpeg) return report(std::nullopt);
          // The bytes are JPEG now whatever the asset was, so saveImageAsset gives the name a
          // fitting extension.
          report(self->saveImageAsset(std::string(jpeg->begin(), jpeg->end()), *asset, *pick->option, false));
        });
        // A refused job does not run and so cannot report. Reporting here in its place keeps the
        // chain moving.
        if (!taken) {
          LMRLOG::NSLog("gallery: a picked photo is not exported: " + exportQueue().refusal());
          report(std::nullopt);
        }
      });
}

// One queue for picked photos and for what the system picker returns, so both share its limits on
// running and waiting jobs.
vor::BoundedQueue& KXGallery::exportQueue() {
  // It lives for the process: an export may outlive its pick.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("gallery exports", vor::processorCount(), kMaxQueuedExports);
  return *q;
}

// Writes the bytes to a new file and returns its path, or nothing when a conversion, the name or
// the write fails. It runs on the photo library's thread for kept bytes and on the export queue
// for compressed ones.
std::optional<std::string> KXGallery::saveImageAsset(std::string data, const PHAsset& asset,
                                                     const KXGalleryOption& option, bool original) {
  std::string uti = asset.uniformTypeIdentifier();
  // Both the asset's type and the bytes must say HEIF. A HEIC photo that was compressed before
  // this call already holds JPEG bytes and is not encoded a second time.
  if ((uti == "public.heif" || uti == "public.heic") && qx_imageFormat(data) == 6) {
    auto jpeg = UIImageJPEGRepresentation(UIImage::imageWithData(data).get(), 1.0);
    if (!jpeg) return std::nullopt;
    data.assign(jpeg->begin(), jpeg->end());
  }
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.0f", asset.creationDate());
  // A photo IMG_1.HEIC created at 1700000000 and compressed becomes
  // "1700000000-compressed-IMG_1.jpg": the name is put together first and its extension then
  // fitted to the bytes.
  std::string name = nameForBytes(std::string(stamp) + "-" + (original ? "origin" : "compressed") + "-" +
                                      asset.filename(),
                                  data);
  rt::Ref<LMRAppContext> app = appContext();
  // Every pick gets new files: a later pick never overwrites an earlier one.
  auto path = KWPathUtil::absolutePath(option.savePath.value_or(KXBaseOption::kDefaultSavePath), name, "photo_", "png",
                                       false, app.get());
  if (!path) return std::nullopt;
  auto folder = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(*path), false);
  bool written = folder && folder->write(vor::nspath::lastPathComponent(*path), data).ok();
  if (!written) {
    // Whatever the failed write left under this name is removed, so no partial file stays behind.
    if (folder) (void)folder->remove(vor::nspath::lastPathComponent(*path));
    return std::nullopt;
  }
  // Recorded only after the write has succeeded, so a failed save leaves no short path to a file
  // that is not there.
  saveShortPath(fileURLString(*path), rt::Ref<PHAsset>(const_cast<PHAsset*>(&asset)));
  return path;
}

// Exports one video and, when that fails, asks the user whether to try again. The chain waits at
// this index until the alert is dismissed.
void KXGallery::downloadVideo(const std::shared_ptr<Pick>& pick, size_t index) {
  rt::Ref<KXGallery> self(this);
  // These settings sit on a shared object, so they are set anew for each export, retries included,
  // rather than once per pick.
  auto& additions = QXRVImageManagerAdditions::shared();
  // The export reads the option and the original-size flag as it starts.
  additions.setOption(pick->option);
  additions.setOriginImageOnly(pick->original);
  additions.getVideoOutputPathWithAsset(
      pick->assets[index],
      [self, pick, index](const std::string& output) {
        // The list of files is changed without a lock, so the result goes to the main queue before
        // it touches the pick.
        vor::mainQueue().async([self, pick, index, output] { self->postNotification(pick, index, output); });
      },
      [self, pick, index](const std::string& message, rt::Ref<NSError> error) {
        logExportFailure(message, error);
        vor::mainQueue().async([self, pick, index] {
          // The pick may have been dropped meanwhile (its web view closed).
          if (!pick->picker) return;
          auto user = [](const char* key) { return QXLocalizable::userLocalizedStringForKey(key); };
          auto alert = rt::make<UIAlertView>();
          alert->setTitle(user("download failed"));
          alert->setMessage(user("File download failed, try to download again?"));
          // Buttons are numbered in the order they are added: Cancel is 0 and Retry is 1, the
          // number tested when the alert closes. Changing the order here would swap their effects.
          alert->setCancelButtonIndex(alert->addButtonWithTitle(user("Cancel")));
          alert->addButtonWithTitle(user("Retry"));
          alert->setDelegate(self.get());
          // Stored before the alert is shown, because the dismissal finds its pick and index by
          // the alert's identity.
          self->retryAlerts_.push_back({alert, pick, index});
          alert->show();
        });
      });
}

void KXGallery::alertViewDidDismissWithButtonIndex(UIAlertView* view, int64_t index) {
  auto it = std::find_if(retryAlerts_.begin(), retryAlerts_.end(), [view](const auto& r) { return r.view.get() == view; });
  if (it == retryAlerts_.end()) return;
  // Taken out before the erase, which makes the iterator invalid. The entry has to go first, as a
  // retry may add a new one.
  RetryAlert retry = std::move(*it);
  retryAlerts_.erase(it);
  // The pick was dropped while the alert stood open; there is no picker left to go on with, so the
  // chain stops here.
  if (!retry.pick->picker) return;
  // Tries the same item again. Another failure brings another alert, with no limit on the number
  // of tries.
  if (index == 1) return downloadVideo(retry.pick, retry.index);
  // Cancel gives up this item only; the files already made are kept and the next item follows.
  postNotification(retry.pick, retry.index, std::nullopt);
}

// The step between items. With three assets of which the second fails, index 2 ends the chain (2 +
// 1 is not below 3) and the answer holds two files, in the order they were chosen.
void KXGallery::postNotification(const std::shared_ptr<Pick>& pick, size_t index, std::optional<std::string> file) {
  if (file) pick->files.push_back(fileURLString(*file));
  if (index + 1 < pick->assets.size()) return scheduleDownLoadAssets(pick, index + 1);
  const std::string& cb = pick->option->callbackId;
  // Failed items are not mentioned in the answer; -5 is sent only when not one file was made.
  if (pick->files.empty()) {
    toCallback(cb, LMRPluginResult::resultWithStatusMessageAsInt(2, -5).get());
  } else {
    vor::Json answer = {{"multiple", pick->option->multiple}, {"files", pick->files}};
    toCallback(cb, LMRPluginResult::resultWithStatusMessageAsDictionary(1, std::move(answer)).get());
  }
  dismissPicker(pick);
  closePick(pick);
}

// A single video has its own short way: no chain and no retry alert. Success or failure, the first
// outcome answers the page and ends the pick.
void KXGallery::imagePickerControllerDidFinishPickingVideo(QXRVImagePickerController* picker, rt::Ref<UIImage> cover,
                                                           rt::Ref<PHAsset> asset, bool isSelectOriginalPhoto) {
  (void)cover;
  auto pick = pickOf(picker);
  if (!pick) return;
  pick->presented = false;
  if (!asset) {
    // The video went from the library while the picker showed it.
    toErrorCallback(pick->option->callbackId, 1);
    dismissPicker(pick);
    return closePick(pick);
  }
  pick->assets = {asset};
  pick->original = isSelectOriginalPhoto;
  picker->showProgressHUD();
  rt::Ref<KXGallery> self(this);
  auto& additions = QXRVImageManagerAdditions::shared();
  additions.setOption(pick->option);
  additions.setOriginImageOnly(isSelectOriginalPhoto);
  // Unlike downloadVideo, this names the export preset itself.
  additions.getVideoOutputPathWithAssetPresetName(
      asset, "AVAssetExportPreset640x480",
      [self, pick](const std::string& output) {
        vor::mainQueue().async([self, pick, output] {
          vor::Json answer = {{"multiple", pick->option->multiple}, {"files", {fileURLString(output)}}};
          self->toCallback(pick->option->callbackId,
                           LMRPluginResult::resultWithStatusMessageAsDictionary(1, std::move(answer)).get());
          self->dismissPicker(pick);
          self->closePick(pick);
        });
      },
      [self, pick](const std::string& message, rt::Ref<NSError> error) {
        logExportFailure(message, error);
        vor::mainQueue().async([self, pick] {
          // The page gets error 1 here, not the -5 of a pick whose items all failed.
          self->toErrorCallback(pick->option->callbackId, 1);
          self->dismissPicker(pick);
          self->closePick(pick);
        });
      });
}

// Takes what the system picker returned, an image or a movie, and writes it as one file. Encoding
// and file work run on the export queue; the display, the picker and the answer are handled on the
// main queue.
void KXGallery::imagePickerControllerDidFinishPickingMediaWithInfo(UIImagePickerController* picker,
                                                                   const UIImagePickerMediaInfo& info) {
  auto pick = pickOfSystemPicker(picker);
  if (!pick) return;
  pick->presented = false;
  ProgressHUD::show();
  rt::Ref<KXGallery> self(this);
  bool taken = exportQueue().tryAsync([self, pick, info] {
    const KXGalleryOption& o = *pick->option;
    std::string folder = o.savePath.value_or(KXBaseOption::kDefaultSavePath);
    rt::Ref<LMRAppContext> app = self->appContext();
    // Both must be set for a write. A media type that is neither image nor movie sets neither, so
    // it ends as a failure with nothing to remove.
    std::optional<std::string> data;
    std::optional<std::string> path;
    if (info.mediaType == kUTTypeImage) {
      // The encoder writes the pixels upright.
      if (auto png = info.originalImage ? UIImagePNGRepresentation(info.originalImage.get()) : std::nullopt) {
        data.emplace(png->begin(), png->end());
      }
      path = KWPathUtil::absolutePath(folder, "photo_", "png", false, app.get());
    } else if (info.mediaType == kUTTypeMovie && info.mediaURL) {
      auto url = vor::URL::parse(*info.mediaURL);
      // The media location may be a file URL or a plain path; text that gives no file path as a
      // URL is used as it stands.
      std::string source = url && url->filePath() ? *url->filePath() : *info.mediaURL;
      // The whole movie is held in memory until it is written, so a long recording needs that much
      // room.
      if (auto bytes = vor::FileManager::defaultManager().contentsAtPath(source)) data = std::move(*bytes);
      path = KWPathUtil::absolutePath(folder, "video_", "mov", false, app.get());
    }
    bool written = false;
    if (data && path) {
      auto dir = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(*path), false);
      written = dir && dir->write(vor::nspath::lastPathComponent(*path), *data).ok();
    }
    if (!written && path) {
      // The reserved name goes: nothing of a failed pick stays.
      if (auto dir = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(*path), false)) {
        (void)dir->remove(vor::nspath::lastPathComponent(*path));
      }
    }
    vor::BoundedQueue::freePlace();
    // The path is read below only when the write succeeded, which implies that it has a value.
    vor::mainQueue().async([self, pick, written, path] {
      ProgressHUD::dismiss();
      self->dismissPicker(pick);
      const std::string& cb = pick->option->callbackId;
      if (!written) {
        self->toCallback(cb, LMRPluginResult::resultWithStatusMessageAsInt(2, -5).get());
      } else {
        vor::Json answer = {{"multiple", false}, {"files", {fileURLString(*path)}}};
        self->toCallback(cb, LMRPluginResult::resultWithStatusMessageAsDictionary(1, std::move(answer)).get());
      }
      self->closePick(pick);
    });
  });
  // From here the queued job ends the pick. Below, the queue has refused it, so the same steps are
  // done at once and the page gets -5 as for a failed write.
  if (taken) return;
  LMRLOG::NSLog("gallery: the picked item is not exported: " + exportQueue().refusal());
  ProgressHUD::dismiss();
  dismissPicker(pick);
  toCallback(pick->option->callbackId, LMRPluginResult::resultWithStatusMessageAsInt(2, -5).get());
  closePick(pick);
}
