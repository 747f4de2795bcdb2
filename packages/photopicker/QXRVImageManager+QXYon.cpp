/*
 * Holds the values that the picker, camera and editor pages hand to each other, and turns a picked
 * video into a named file. A library asset is first fetched from the photo library; if it arrives
 * as a composition it is rendered to a temporary file, and exportNamed then compresses or copies
 * the result. A legacy asset goes through an export session on a background queue instead. Both
 * roads get their target from outputName and outputPath. One mutex guards the slots, and it is
 * released before any callback is called.
 */
#include "packages/photopicker/QXRVImageManager+QXYon.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <utility>

#include "core/base/LMRLOG.h"
#include "core/data/QXLocalizable.h"
#include "core/data/QXVideoInfoModel.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/URL.h"
#include "platform/photos/PHImageManager.h"

namespace fs = std::filesystem;

namespace {

uint32_t random32() {
  // Never destroyed: exports may still be naming files while the process exits.
  struct Source {
    std::mutex m;
    std::mt19937 rng{std::random_device{}()};
  };
  static Source* s = new Source;
  // Drawing a number changes the generator's state, so threads that name files at the same time
  // must take turns.
  std::lock_guard g(s->m);
  return static_cast<uint32_t>(s->rng());
}

long millisecondsSince1970() {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// "<base><suffix>" from the library's file name, or "<ms><0-99><suffix>" without a ".".
std::string outputName(const std::string& filename, const char* suffix) {
  // The first dot ends the base, so "clip.final.mov" gives "clip". A name that starts with a dot
  // has an empty base and gives the bare suffix.
  size_t dot = filename.find('.');
  if (!filename.empty() && dot != std::string::npos) return filename.substr(0, dot) + suffix;
  // The random part follows the time without padding: 1700000000000 and 7 give "17000000000007"
  // plus the suffix. It makes a clash between two exports in the same millisecond unlikely, not
  // impossible.
  return std::to_string(millisecondsSince1970()) + std::to_string(random32() % 100) + suffix;
}

// The output file in the option's folder; a file already there is removed, so the new
// export replaces it.
std::optional<std::string> outputPath(const rt::Ref<KXGalleryOption>& option, const std::string& name) {
  // This has a side effect: an older file of the same name goes at this moment, not when the new
  // one is written, so call it only when an export is about to start. An empty result means that
  // no path was granted.
  rt::Ref<LMRAppContext> ctx = LMRAppContext::active();
  std::string folder = option && option->savePath ? *option->savePath : std::string();
  auto path = KWPathUtil::absolutePath(folder, name, "", "", true, ctx.get());
  if (!path) return std::nullopt;
  std::error_code ec;
  // The link test looks at the link itself, while the regular-file test follows it and would miss
  // a link whose target is gone. A directory of that name is left alone. Clearing the path matters
  // because an export session fails when its output already exists.
  if (fs::is_symlink(*path, ec) || fs::is_regular_file(*path, ec)) (void)vor::SandboxFolder::removePath(*path);
  return path;
}

std::string dev(const char* key) { return QXLocalizable::devLocalizedStringForKey(key); }

rt::Ref<NSError> unknownFormat() {
  return NSError::errorWithDomain(kQXGalleryErrorDomain, kQXGalleryExportErrorCode, {{"reason", "unknown format"}});
}

}  // namespace

// The object is never destroyed, so export closures can capture `this` without holding a
// reference. The manager is asked for first, so that it exists before its additions.
QXRVImageManagerAdditions& QXRVImageManagerAdditions::shared() {
  (void)QXRVImageManager::manager();
  static QXRVImageManagerAdditions* a = new QXRVImageManagerAdditions;  // lives with the manager
  return *a;
}

// A getter returns a copy made under the lock, so a caller runs a callback after the lock is gone.
// Calling it under the lock would deadlock as soon as the callback touched a slot, since
// std::mutex is not recursive.
#define QX_SLOT(Type, get, set, member)                    \
  Type QXRVImageManagerAdditions::get() const {            \
    std::lock_guard g(m_);                                 \
    return member;                                         \
  }                                                        \
  void QXRVImageManagerAdditions::set(Type v) {            \
    std::lock_guard g(m_);                                 \
    member = std::move(v);                                 \
  }
QX_SLOT(rt::Ref<KXGalleryOption>, option, setOption, option_)
QX_SLOT(QXRVImageManagerAdditions::CropSuccess, cropSuccessCallback, setCropSuccessCallback, cropSuccess_)
QX_SLOT(QXRVImageManagerAdditions::CropFail, cropFailCallback, setCropFailCallback, cropFail_)
QX_SLOT(QXRVImageManagerAdditions::CropCancel, cropCancelCallback, setCropCancelCallback, cropCancel_)

QXRVImageManagerAdditions::CropSuccess QXRVImageManagerAdditions::takeCropSuccessCallback() {
  // Reading and clearing happen under one lock, so when two threads take at the same time one gets
  // the callback and the other an empty function. Callers have to test the result before calling
  // it.
  std::lock_guard g(m_);
  return std::exchange(cropSuccess_, nullptr);
}

// The two crop slots are cleared separately: taking this one leaves the success callback in place.
QXRVImageManagerAdditions::CropFail QXRVImageManagerAdditions::takeCropFailCallback() {
  std::lock_guard g(m_);
  return std::exchange(cropFail_, nullptr);
}
QX_SLOT(rt::Ref<UIImage>, originalEditImage, setOriginalEditImage, originalEditImage_)
QX_SLOT(bool, originImageOnly, setOriginImageOnly, originImageOnly_)
#undef QX_SLOT

std::string QXRVImageManagerAdditions::filename() const {
  std::lock_guard g(m_);
  return filename_;
}

void QXRVImageManagerAdditions::setFilename(std::string filename) {
  std::lock_guard g(m_);
  filename_ = std::move(filename);
}

void QXRVImageManagerAdditions::getVideoOutputPathWithAsset(const rt::Ref<rt::Object>& asset, Success success,
                                                            Failure failure) {
  // The preset has an effect for a legacy asset only; a library asset is compressed or copied
  // according to the option's `videoCompress`.
  getVideoOutputPathWithAssetPresetName(asset, AVAssetExportPreset960x540, std::move(success), std::move(failure));
}

void QXRVImageManagerAdditions::getVideoOutputPathWithAssetCompletion(const rt::Ref<rt::Object>& asset,
                                                                      Success success) {
  // Passes a null failure closure, which is why each use of `failure` below is tested first.
  getVideoOutputPathWithAsset(asset, std::move(success), nullptr);
}

void QXRVImageManagerAdditions::getVideoOutputPathWithAssetPresetName(const rt::Ref<rt::Object>& asset,
                                                                      const std::string& presetName, Success success,
                                                                      Failure failure) {
  if (auto library = rt::Ref<PHAsset>(dynamic_cast<PHAsset*>(asset.get()))) {
    PHVideoRequestOptions options;
    // The original may exist only in iCloud, and has to be downloaded before it can be exported.
    options.networkAccessAllowed = true;
    options.progressHandler = [](double, rt::Ref<NSError>, bool&) {};
    // The option in the slot when the export is asked is the one it writes for: a pick
    // that starts meanwhile does not move this export into its own folder.
    rt::Ref<KXGalleryOption> opt = option();
    PHImageManager::defaultManager().requestAVAssetForVideo(
        library, std::move(options), [this, library, opt, success, failure](rt::Ref<AVAsset> av, PHRequestInfo) {
          const std::string filename = library->filename();
          {
            // The lock covers the assignment alone, because the closures called further down may
            // use the slots themselves. The slot is for other readers; this export goes on with
            // its local `filename`.
            std::lock_guard g(m_);
            filename_ = filename;
          }
          // An edited video can arrive as a composition, which has no single file to copy, so it
          // is rendered into one first.
          if (auto composition = rt::Ref<AVComposition>(dynamic_cast<AVComposition*>(av.get()))) {
            convertAVCompositionToAvasset(composition, [this, opt, filename, success, failure](rt::Ref<AVURLAsset> file) {
              if (!file) {
                if (failure) {
                  failure(dev("Video export failed"),
                          NSError::errorWithDomain(kQXGalleryErrorDomain, kQXGalleryExportErrorCode));
                }
                return;
              }
              // The intermediate file goes once the named output is written.
              std::string temp = file->path();
              exportNamed(file, filename, opt, success, failure,
                          [temp] { (void)vor::SandboxFolder::removePath(temp); });
            });
          } else if (dynamic_cast<AVURLAsset*>(av.get())) {
            // No cleanup here: the file belongs to the photo library and must not be deleted.
            exportNamed(av, filename, opt, success, failure, nullptr);
          } else if (failure) {
            // Reached when the library hands over nothing, as after a failed iCloud download, or
            // an asset of another kind.
            failure(dev("Video export failed"), unknownFormat());
          }
        });
    return;
  }
  if (auto* legacy = dynamic_cast<ALAsset*>(asset.get())) {
    // The legacy library resolves its asset URL to the file it keeps.
    auto file = AVURLAsset::URLAssetWithURL(legacy->filePath());
    startExportVideoWithVideoSource(file, presetName, std::move(success), std::move(failure));
  }
}

void QXRVImageManagerAdditions::qxExportAssetVideo(const rt::Ref<AVAsset>& asset, Success success, Failure failure) {
  // Name and option come from the slots at the moment of the call, so the output is named after
  // whatever setFilename or the last library export left there.
  exportNamed(asset, filename(), option(), std::move(success), std::move(failure), nullptr);
}

void QXRVImageManagerAdditions::exportNamed(const rt::Ref<AVAsset>& asset, const std::string& filename,
                                            const rt::Ref<KXGalleryOption>& opt, Success success, Failure failure,
                                            std::function<void()> cleanup) {
  const bool compress = opt && opt->videoCompress;
  const std::string name = outputName(filename, compress ? "_compressMedium.mp4" : "_origin.mp4");
  auto out = outputPath(opt, name);
  // An asset that is not a file leaves `source` empty; both branches below are then skipped and
  // the call ends in `failure` with a null error.
  auto* file = dynamic_cast<AVURLAsset*>(asset.get());
  const std::string source = file ? file->path() : std::string();

  if (file && compress && out) {
    QXVideoInfoModel::compressVideoWithVideoUrl(
        source, *out, [success, failure, cleanup](std::optional<vor::Json> result) {
          // The compressor has finished with the source by now; running the cleanup any earlier
          // would delete its input.
          if (cleanup) cleanup();
          if (result && result->is_object() && result->contains("tempFilePath")) {
            const auto& v = (*result)["tempFilePath"];
            // Compression answers with the compressor's plain path, while a copy answers with a
            // file URL, so callers must handle both forms.
            if (success) success(v.is_string() ? v.get<std::string>() : std::string());
          } else if (failure) {
            failure("Video compressd failed", nullptr);
          }
        });
    return;
  }
  rt::Ref<NSError> error;
  bool copied = false;
  if (file && !source.empty() && out) {
    // Through the sandbox's door: charged to its disk budget, nothing left when refused.
    auto folder = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(*out), true);
    auto done = folder ? folder->copy(source, vor::nspath::lastPathComponent(*out)) : vor::Result<void>(folder.error());
    copied = done.ok();
    if (!copied) error = NSError::fromError(done.error());
  }
  // Runs after a failed copy as well, so a rendered temporary file does not stay behind.
  if (cleanup) cleanup();
  if (copied) {
    if (success) success(vor::URL::fileURLWithPath(*out).toString());
  } else if (failure) {
    // `error` is set only when a copy was tried and refused; it is null when there was no source
    // file or no output path.
    failure(dev("Video export failed"), error);
  }
}

void QXRVImageManagerAdditions::convertAVCompositionToAvasset(const rt::Ref<AVComposition>& composition,
                                                              std::function<void(rt::Ref<AVURLAsset>)> completion) {
  // All three endings go through this helper, so the completion runs on the main thread even when
  // no session could be made.
  auto onMain = [completion](rt::Ref<AVURLAsset> asset) {
    vor::mainQueue().async([completion, asset] {
      if (completion) completion(asset);
    });
  };
  auto session = AVAssetExportSession::exportSessionWithAsset(composition, AVAssetExportPresetHighestQuality);
  if (!session) return onMain(nullptr);
  std::string folder = KWPathUtil::runtimeTmpPath();
  if (folder.empty()) folder = fs::temp_directory_path().string();
  // A random name keeps overlapping conversions from writing to the same temporary file.
  std::string out = (fs::path(folder) / (std::to_string(random32()) + "video.mp4")).string();
  session->outputURL = vor::URL::fileURLWithPath(out).toString();
  session->outputFileType = AVFileTypeMPEG4;
  session->shouldOptimizeForNetworkUse = true;
  // The handler holds the session because it reads the status long after this function has
  // returned.
  session->exportAsynchronouslyWithCompletionHandler([session, out, onMain] {
    if (session->status() == AVAssetExportSessionStatusCompleted) {
      onMain(AVURLAsset::URLAssetWithURL(vor::URL::fileURLWithPath(out).toString()));
    } else {
      onMain(nullptr);
    }
  });
}

void QXRVImageManagerAdditions::startExportVideoWithVideoSource(const rt::Ref<rt::Object>& source,
                                                                const std::string& presetName, Success success,
                                                                Failure failure) {
  vor::globalQueue(vor::QueuePriority::Default).async([this, source, presetName, success, failure] {
    rt::Ref<AVAssetExportSession> session(dynamic_cast<AVAssetExportSession*>(source.get()));
    auto* file = dynamic_cast<AVURLAsset*>(source.get());
    // A session passed in as `source` is used as it is, and `presetName` is then ignored; a file
    // asset gets a new session.
    if (!session && file) session = AVAssetExportSession::exportSessionWithAsset(rt::Ref<AVAsset>(file), presetName);
    auto info = QXVideoInfoModel::getVideoInfoByAsset(session ? session->sourcePath() : std::string());
    auto types = session ? session->supportedFileTypes() : std::vector<std::string>();
    // An empty list also stands for a missing session, so this one test protects every use of
    // `session` below, as well as `types.front()`.
    if (types.empty()) {
      if (failure) failure(dev("This video type does not currently support export"), nullptr);
      return;
    }
    session->outputFileType =
        std::find(types.begin(), types.end(), AVFileTypeMPEG4) != types.end() ? AVFileTypeMPEG4 : types.front();
    auto opt = option();
    auto out = outputPath(opt, outputName(filename(), "_compressed.mp4"));
    if (!out) {
      if (failure) failure(dev("Video export failed"), nullptr);
      return;
    }
    session->outputURL = *out;
    session->shouldOptimizeForNetworkUse = true;
    auto composition = rt::make<AVMutableVideoComposition>();
    composition->renderSize = info.renderSize;
    if (opt && opt->videoCompress) {
      // The casts make this a whole-number division: 320x240 becomes 160x120, and a width of 321
      // also gives 160.
      composition->renderSize = {static_cast<double>(static_cast<long>(info.width) / 2),
                                 static_cast<double>(static_cast<long>(info.height) / 2)};
    }
    session->videoComposition = composition;
    const std::string path = *out;
    session->exportAsynchronouslyWithCompletionHandler([session, path, success, failure] {
      switch (session->status()) {
        // The first three states are not an end of the export, so they are logged and call no
        // closure.
        case AVAssetExportSessionStatusUnknown: LMRLOG::NSLog("AVAssetExportSessionStatusUnknown"); break;
        case AVAssetExportSessionStatusWaiting: LMRLOG::NSLog("AVAssetExportSessionStatusWaiting"); break;
        case AVAssetExportSessionStatusExporting: LMRLOG::NSLog("AVAssetExportSessionStatusExporting"); break;
        case AVAssetExportSessionStatusCompleted:
          LMRLOG::NSLog("AVAssetExportSessionStatusCompleted");
          if (success) success(path);
          break;
        case AVAssetExportSessionStatusFailed:
          LMRLOG::NSLog("AVAssetExportSessionStatusFailed");
          if (failure) failure(dev("Video export failed"), session->error());
          break;
        case AVAssetExportSessionStatusCancelled:
          LMRLOG::NSLog("AVAssetExportSessionStatusCancelled");
          // A cancelled export passes a null error, so the message alone tells it from a failure.
          if (failure) failure(dev("Export task has been cancelled"), nullptr);
          break;
      }
    });
  });
}
