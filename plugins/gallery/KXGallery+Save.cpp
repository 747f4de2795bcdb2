// Save to album: a local image or video, or a remote image through the core's loader.
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "core/base/LMRLOG.h"
#include "core/data/QXLocalizable.h"
#include "core/data/QXVideoInfoModel.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/web/LMRCoreAppFrame.h"
#include "plugins/gallery/KXGallery.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/URL.h"
#include "platform/ui/UIDevice.h"

namespace {

bool hasAccessLevels() { return UIDevice::currentDevice()->systemMajorVersion() >= 14; }

// What the library takes as one photo; larger files are refused before they are read.
constexpr uint64_t kMaxImageBytes = uint64_t{64} << 20;

void answerBadTarget(KXGallery* self, const std::string& cb) {
  auto r = LMRPluginResult::resultWithStatusMessageToErrorObjectWithMessage(2, -3, self->errorMsgWithCode(-3));
  self->toCallback(cb, r.get());
}

// The library's URL of an asset, in the form the legacy assets library gives.
std::string assetURLString(const std::string& id, std::string_view data) {
  std::string ext = qx_imageFormatStr(qx_imageFormat(data));
  if (ext == "JPEG") ext = "JPG";
  return "assets-library://asset/asset." + ext + "?id=" + id + "&ext=" + ext;
}

}  // namespace

// By hand rather than with std::regex, whose matcher recurses once per character: a long
// page-given target would exhaust the stack.
bool KXGallery::isValidUrl(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'z'))) ++i;
  if (i == 0 || text.compare(i, 3, "://") != 0) return false;
  for (i += 3; i < text.size(); ++i) {
    if (std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos) return false;
  }
  return true;
}

void KXGallery::save(KXMethod* method) {
  if (!method->arguments()) return;
  const vor::Json* target = method->getArgumentAtIndex(0);
  std::string cb = callbackIdOf(method->getArgumentAtIndex(1));
  PHAuthorizationStatus status = hasAccessLevels()
                                     ? PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite)
                                     : PHPhotoLibrary::authorizationStatus();
  decideSave(target ? *target : vor::Json(), cb, status);
}

void KXGallery::decideSave(const vor::Json& target, const std::string& callbackId, PHAuthorizationStatus status) {
  switch (status) {
    case PHAuthorizationStatusNotDetermined: {
      rt::Ref<KXGallery> self(this);
      // The answer comes on the library's thread; the save reads the calling frame and
      // starts loads, which belong to the main thread.
      auto answered = [self, target, callbackId](PHAuthorizationStatus s) {
        vor::mainQueue().async([self, target, callbackId, s] {
          self->decideSave(target, callbackId, s == PHAuthorizationStatusNotDetermined
                                                   ? PHAuthorizationStatusDenied
                                                   : s);
        });
      };
      if (hasAccessLevels()) return PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevelReadWrite, answered);
      return PHPhotoLibrary::requestAuthorization(answered);
    }
    case PHAuthorizationStatusRestricted:
      return toErrorCallback(callbackId, 1,
                             QXLocalizable::devLocalizedStringForKey("No access: PHAuthorizationStatusRestricted"));
    case PHAuthorizationStatusDenied:
      return toErrorCallback(callbackId, 2,
                             QXLocalizable::devLocalizedStringForKey("No access: PHAuthorizationStatusDenied"));
    case PHAuthorizationStatusLimited:
      LMRLOG::NSLog(QXLocalizable::devLocalizedStringForKey(
          "User has authorized this application for limited photo library access"));
      [[fallthrough]];
    case PHAuthorizationStatusAuthorized: return saveImageByCommand(target, callbackId);
  }
  answerBadTarget(this, callbackId);
}

void KXGallery::saveImageByCommand(const vor::Json& target, const std::string& callbackId) {
  if (!target.is_string() || target.get<std::string>().empty()) return answerBadTarget(this, callbackId);
  // The target is used as the page wrote it: encoding it first would turn
  // "_doc/my photo.jpg" into a name that does not exist.
  const std::string text = target.get<std::string>();
  auto url = vor::URL::parse(text);
  bool remote = isValidUrl(text) && url && !url->isFileURL();
  if (remote) {
    // Without a callback id the image is still saved; its answer goes nowhere.
    rt::Ref<KXGallery> self(this);
    LMRImageLoader::shared().loadImage(text, std::nullopt, this, self, {{"cbid", callbackId}});
    return;
  }
  // Sandbox paths, file URLs and page paths: confined to the readable roots like any
  // page read.
  std::string base;
  if (rt::Ref<LMRCoreAppFrame> frame = JSFrameContext()) base = frame->baseURL();
  rt::Ref<LMRAppContext> app = appContext();
  auto path = KWPathUtil::h5Path2SysPath(text, base, app.get());
  if (!path) return answerBadTarget(this, callbackId);
  saveLocalFile(*path, callbackId);
}

void KXGallery::saveLocalFile(const std::string& path, const std::string& callbackId) {
  rt::Ref<KXGallery> self(this);
  std::string fileURL = vor::URL::fileURLWithPath(path).toString();
  auto done = [self, callbackId, fileURL](bool ok, rt::Ref<NSError> error) {
    if (ok) return self->toSucessCallback(callbackId, {{"path", fileURL}});
    self->toErrorCallbackWithNSError(callbackId, error.get());
  };
  // Reading and probing the file takes a while for a large one: off the main thread, in
  // the saves' own bounded queue.
  bool taken = saveQueue().tryAsync([path, done] {
    auto unreadable = [&done] {
      done(false, NSError::errorWithDomain(PHPhotosErrorDomain, PHPhotosErrorInvalidResource,
                                           {{NSLocalizedDescriptionKey, "the file cannot be read"}}));
    };
    auto fd = vor::SandboxFolder::openPath(path, O_RDONLY);
    if (!fd) return unreadable();
    std::string head(64, '\0');
    ssize_t n = ::read(fd.value().get(), head.data(), head.size());
    if (n < 0) return unreadable();
    head.resize(static_cast<size_t>(n));
    // A still image is a photo even where FFmpeg's image demuxers would see a video
    // stream in it; anything else is a video only when it has a video track.
    bool video = false;
    std::string bytes;
    if (qx_imageFormat(head) == 0) {
      auto info = QXVideoInfoModel::mediaInfo(path);
      video = info.ok() && info.value().hasVideo;
    }
    if (!video) {
      std::optional<std::string> whole;
      if (auto folder = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(path), false)) {
        if (auto r = folder->read(vor::nspath::lastPathComponent(path), kMaxImageBytes)) whole = std::move(r.value());
      }
      if (!whole) return unreadable();
      bytes = std::move(*whole);
    }
    std::string name = vor::nspath::lastPathComponent(path);
    PHPhotoLibrary::performChanges(
        [video, path, name, data = std::move(bytes)](PHAssetChangeRequest& r) mutable {
          if (video) r.creationRequestForAssetFromVideoAtFileURL(path);
          else r.creationRequestForAssetFromImageData(std::move(data), name);
        },
        done);
  });
  if (!taken) toErrorCallback(callbackId, -99, errorMsgWithCode(-99) + ": " + saveQueue().refusal());
}

vor::BoundedQueue& KXGallery::saveQueue() {
  static vor::BoundedQueue* const q = new vor::BoundedQueue("album saves", 1, kMaxQueuedSaves);
  return *q;
}

void KXGallery::imageLoaded(const std::string& bytes, const std::optional<std::string>& imagePath, int type,
                            const vor::Json& userInfo) {
  (void)imagePath, (void)type;
  std::string cb = userInfo.value("cbid", std::string());
  rt::Ref<KXGallery> self(this);
  auto id = std::make_shared<std::string>();
  PHPhotoLibrary::performChanges(
      [id, bytes](PHAssetChangeRequest& r) { *id = r.creationRequestForAssetFromImageData(bytes); },
      [self, cb, id, bytes](bool ok, rt::Ref<NSError> error) {
        if (!ok || id->empty()) return self->toErrorCallbackWithNSError(cb, error.get());
        self->toSucessCallback(cb, {{"path", assetURLString(*id, bytes)}});
      });
}

void KXGallery::imageloadError(const std::string& why, const vor::Json& userInfo) {
  LMRLOG::NSLog("gallery: the image to save could not be fetched: " + why);
  toErrorCallback(userInfo.value("cbid", std::string()), -6);
}
