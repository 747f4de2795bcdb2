/*
 * Exports the video of a local file to a new MPEG-4 file on a background queue. The factory
 * resolves an asset and a preset name to a source path, the caller sets the output fields, and run
 * checks them, works out size, frame rate and bit rate, and hands a request to the transcoder.
 * Status and the cancel flag are atomics and the error sits behind a mutex, so other threads can
 * follow or cancel the work while it runs.
 */
#include "packages/photopicker/AVAssetExportSession.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/data/QXVideoInfoModel.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/media/MediaInput.h"
#include "platform/media/MediaSource.h"

RT_DEFINE(AVMutableVideoComposition, rt::Object)
RT_DEFINE(AVAssetExportSession, rt::Object)

namespace {

struct Preset {
  const char* name;
  double boxWidth, boxHeight;  // 0: the natural size
  int64_t bitRate;             // 0: the source's
};
constexpr Preset kPresets[] = {
    {AVAssetExportPreset640x480, 640, 480, 1'500'000},
    {AVAssetExportPreset960x540, 960, 540, 3'000'000},
    {AVAssetExportPresetHighestQuality, 0, 0, 0},
};

const Preset* presetNamed(const std::string& name) {
  for (const auto& p : kPresets) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

std::string localPath(const std::string& urlOrPath) {
  auto s = vor::media::classifySource(urlOrPath);
  return s.isFile() ? s.location : std::string();
}

// A still image read by FFmpeg's image demuxers is not a video.
bool hasVideoTrack(const vor::media::MediaInfo& info) {
  // FFmpeg reports a still picture as a video stream too, so hasVideo alone would accept a PNG or
  // JPEG; the format name tells them apart.
  return info.hasVideo && info.format.find("image2") == std::string::npos &&
         info.format.find("_pipe") == std::string::npos;
}

}  // namespace

rt::Ref<AVAssetExportSession> AVAssetExportSession::exportSessionWithAsset(const rt::Ref<AVAsset>& asset,
                                                                           const std::string& presetName) {
  if (!asset || !presetNamed(presetName)) return nullptr;
  std::string path;
  if (auto* file = dynamic_cast<AVURLAsset*>(asset.get())) path = file->path();
  else if (auto* composition = dynamic_cast<AVComposition*>(asset.get())) path = composition->sourcePath();
  if (path.empty()) return nullptr;
  return rt::make<AVAssetExportSession>(path, presetName);
}

std::vector<std::string> AVAssetExportSession::supportedFileTypes() const {
  auto info = vor::media::probeMediaInfo(source_);
  if (!info || !hasVideoTrack(*info)) return {};
  return {AVFileTypeMPEG4};
}

rt::Ref<NSError> AVAssetExportSession::error() const {
  std::lock_guard g(m_);
  return error_;
}

void AVAssetExportSession::cancelExport() {
  // The flag is never reset. A running export polls it through the request's interrupted callback,
  // and one that has not started finds it at the top of run.
  cancelled_ = true;
  auto s = status_.load();
  if (s == AVAssetExportSessionStatusUnknown || s == AVAssetExportSessionStatusWaiting) {
    status_ = AVAssetExportSessionStatusCancelled;
  }
}

void AVAssetExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
  // Only an untouched session moves to waiting, so a cancel made before the start keeps its
  // status.
  if (status_ == AVAssetExportSessionStatusUnknown) status_ = AVAssetExportSessionStatusWaiting;
  // This reference keeps the session alive until the handler has returned, even if the caller lets
  // go of it.
  rt::Ref<AVAssetExportSession> self(this);
  vor::globalQueue().async([self, handler = std::move(handler)] {
    // run reports its outcome through status and error, so the handler is called after success,
    // failure and cancellation alike.
    self->run();
    if (handler) handler();
  });
}

void AVAssetExportSession::run() {
  // The error is stored before the status changes, so a thread that sees the failed status also
  // gets the error.
  auto fail = [&](long code, std::string why) {
    std::lock_guard g(m_);
    error_ = NSError::errorWithDomain(AVFoundationErrorDomain, code, {{NSLocalizedDescriptionKey, std::move(why)}});
    status_ = AVAssetExportSessionStatusFailed;
  };
  if (cancelled_) {
    status_ = AVAssetExportSessionStatusCancelled;
    return;
  }
  status_ = AVAssetExportSessionStatusExporting;
  const std::string out = localPath(outputURL);
  if (out.empty()) return fail(AVErrorExportFailed, "no output file");
  if (!outputFileType.empty() && outputFileType != AVFileTypeMPEG4) return fail(AVErrorExportFailed, "unsupported file type");
  std::error_code ec;
  // This check must come before the transcode, because the failure path below removes the output
  // path and would otherwise delete a file that was there before.
  if (std::filesystem::exists(out, ec)) return fail(AVErrorFileAlreadyExists, "the output file exists");
  auto info = vor::media::probeMediaInfo(source_);
  if (!info || !hasVideoTrack(*info)) return fail(AVErrorExportFailed, "the source has no video track");

  // The name must be one of kPresets, as the factory ensures; an unknown one would dereference
  // null here.
  const Preset& preset = *presetNamed(preset_);
  QXVideoInfoModel::Request r;
  r.videoUrl = source_;
  r.outputPath = out;
  double w = info->width, h = info->height;
  const bool turned = info->rotation == 90 || info->rotation == 270;
  if (videoComposition && videoComposition->renderSize.width >= 1 && videoComposition->renderSize.height >= 1) {
    // The render size is the displayed picture; the transcoder sizes the stored one.
    CGSize rs = videoComposition->renderSize;
    // With a rotation of 90, a render size of 540 by 960 is requested as 960 by 540.
    w = turned ? rs.height : rs.width;
    h = turned ? rs.width : rs.height;
  } else if (preset.boxWidth > 0) {
    // The box turns with the picture and the factor stops at 1. For 640x480, a 1080 by 1920 source
    // gets a 480 by 640 box and the factor 1/3, giving 360 by 640.
    double bw = w >= h ? preset.boxWidth : preset.boxHeight, bh = w >= h ? preset.boxHeight : preset.boxWidth;
    double f = std::min({1.0, bw / w, bh / h});
    w = std::round(w * f);
    h = std::round(h * f);
  }
  r.width = w;
  r.height = h;
  // 29.97 becomes 30, 120 becomes 60, and 0.3 rounds to 0 and is raised to 1.
  r.frameRate = info->frameRate > 0 ? std::clamp<int64_t>(std::llround(info->frameRate), 1, 60) : 30;
  int64_t sourceRate = 0;
  if (auto full = QXVideoInfoModel::mediaInfo(source_)) sourceRate = full->bitRate;
  r.bitRate = preset.bitRate > 0 ? preset.bitRate : (sourceRate > 0 ? sourceRate : 8'000'000);
  r.interrupted = [self = rt::Ref<AVAssetExportSession>(this)] { return self->cancelled_.load(); };
  auto ok = QXVideoInfoModel::transcode(r);
  if (!ok || cancelled_) {
    (void)vor::SandboxFolder::removePath(out);
    // Cancellation is tested first because the transcode may have succeeded just before the
    // cancel, and then there is no error to read.
    if (cancelled_) {
      status_ = AVAssetExportSessionStatusCancelled;
      return;
    }
    return fail(AVErrorExportFailed, ok.error().message);
  }
  status_ = AVAssetExportSessionStatusCompleted;
}
