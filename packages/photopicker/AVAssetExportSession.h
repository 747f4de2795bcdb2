// The platform's export session, over the core's transcoder (QXVideoInfoModel.h): a
// file asset or a composition rendered into an MPEG-4 file at a preset's size.
//
// Presets: "AVAssetExportPreset640x480" and "AVAssetExportPreset960x540" fit the
// picture within that box (turned to the video's orientation, never enlarged) at 1.5
// and 3 Mbit/s; "AVAssetExportPresetHighestQuality" keeps the natural size at the
// source's data rate (8 Mbit/s when it tells none). A video composition's render size,
// when set, is the output size instead. The frame rate is the source's (rounded, 1-60;
// 30 when unknown). The moov atom always comes first (as `shouldOptimizeForNetworkUse`
// asks), so the flag changes nothing. Output types: MPEG-4 only.
//
// The output file must not exist yet (the export fails otherwise, as the platform's
// does); a failed or cancelled export leaves no output.
//
// Threads: configure, then `exportAsynchronouslyWithCompletionHandler` once; the work
// runs on a global queue and the handler is called there. `cancelExport`, `status` and
// `error` from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/media/AVAsset.h"
#include "runtime/Class.h"
#include "runtime/Geometry.h"
#include "runtime/Ref.h"

inline constexpr char AVAssetExportPreset640x480[] = "AVAssetExportPreset640x480";
inline constexpr char AVAssetExportPreset960x540[] = "AVAssetExportPreset960x540";
inline constexpr char AVAssetExportPresetHighestQuality[] = "AVAssetExportPresetHighestQuality";
inline constexpr char AVFileTypeMPEG4[] = "public.mpeg-4";
inline constexpr char AVFoundationErrorDomain[] = "AVFoundationErrorDomain";
// The platform's codes: export failed, output exists, cancelled.
inline constexpr long AVErrorExportFailed = -11820;
inline constexpr long AVErrorFileAlreadyExists = -11823;
inline constexpr long AVErrorOperationInterrupted = -11847;

enum AVAssetExportSessionStatus : int64_t {
  AVAssetExportSessionStatusUnknown = 0,
  AVAssetExportSessionStatusWaiting = 1,
  AVAssetExportSessionStatusExporting = 2,
  AVAssetExportSessionStatusCompleted = 3,
  AVAssetExportSessionStatusFailed = 4,
  AVAssetExportSessionStatusCancelled = 5,
};

class AVMutableVideoComposition : public rt::Object {
  RT_DECLARE(AVMutableVideoComposition)
  CGSize renderSize{};
};

class AVAssetExportSession : public rt::Object {
  RT_DECLARE(AVAssetExportSession)

  // Null for an unknown preset or an asset that names no local file.
  static rt::Ref<AVAssetExportSession> exportSessionWithAsset(const rt::Ref<AVAsset>& asset,
                                                              const std::string& presetName);

  // MPEG-4 when the source has a video track, else none. Probes the source (blocks).
  std::vector<std::string> supportedFileTypes() const;

  std::string outputURL;  // a path or file URL
  std::string outputFileType;
  bool shouldOptimizeForNetworkUse = false;
  rt::Ref<AVMutableVideoComposition> videoComposition;

  void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
  void cancelExport();
  AVAssetExportSessionStatus status() const { return status_.load(); }
  rt::Ref<NSError> error() const;

  const std::string& sourcePath() const { return source_; }
  const std::string& presetName() const { return preset_; }

  AVAssetExportSession(std::string sourcePath, std::string presetName)
      : source_(std::move(sourcePath)), preset_(std::move(presetName)) {}

 private:
  void run();

  std::string source_;
  std::string preset_;
  std::atomic<AVAssetExportSessionStatus> status_{AVAssetExportSessionStatusUnknown};
  std::atomic<bool> cancelled_{false};
  mutable std::mutex m_;
  rt::Ref<NSError> error_;
};
