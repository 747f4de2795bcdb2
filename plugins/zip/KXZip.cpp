/*
 * Runs four page actions that pack, unpack and compress files. Each action checks what it can on
 * the call, then hands the slow work to one of three process-wide queues in a lambda that holds a
 * reference to the plugin. The result or an error code goes back through the page's callback id:
 * archive jobs return to the main thread for that, image and video jobs answer from their worker.
 * When a queue takes no more work, the action answers at once with its own failure code and the
 * queue's reason. Jobs share nothing in the plugin object and carry copies of the values they
 * need.
 */
#include "plugins/zip/KXZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>

#include "core/engine/KWPathUtil.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRLOG.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/data/QXLocalizable.h"
#include "core/data/QXVideoInfoModel.h"
#include "core/data/QXZipArchive.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SandboxBudget.h"
#include "platform/foundation/SandboxFolder.h"
#include "plugins/zip/KXZCompressImgOptions.h"
#include "plugins/zip/KXZImageJob.h"

// The strings are the names a page's call is matched against, and the colon is part of them.
// `.template` is needed because `b` is a generic lambda's parameter, so its type is not known
// while this is parsed.
RT_DEFINE(KXZip, KXPlugin, [](auto& b) {
  b.template method<&KXZip::compress>("compress:")
      .template method<&KXZip::decompress>("decompress:")
      .template method<&KXZip::compressVideo>("compressVideo:")
      .template method<&KXZip::compressImage>("compressImage:");
})

namespace {

namespace fs = std::filesystem;

// A page path argument as a sandbox path; nothing for anything but a string that
// resolves.
std::optional<std::string> pagePath(const vor::Json* arg, const LMRAppContext* context) {
  // The null test comes first, so the type test never runs on a null pointer. A number such as 7
  // gives nothing here, and each caller turns that into its own error code.
  if (!arg || !arg->is_string()) return std::nullopt;
  return KWPathUtil::absolutePath(arg->get<std::string>(), context);
}

// `lstat` looks at the name itself, so a link whose target is gone still exists here and
// `compress` refuses it as a destination with 1. A failed call, as for a missing parent folder,
// reads as not existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  // The milliseconds are the remainder of the same `now` that gave the seconds, so the two parts
  // belong to one moment. Padding to three digits below turns 7 into 007.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // `localtime_r` fills the caller's `tm` where `localtime` would use one shared buffer, which
  // matters because two video workers can be here at once.
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d-%H:%M:%S", &tm);
  char out[80];
  std::snprintf(out, sizeof out, "%s-%03lld", buf, static_cast<long long>(ms));
  return out;
}

// home/tmp/compressVideo_<time>.mp4, made exclusively: two compressions started in
// the same millisecond get "-1", "-2", ... rather than one file.
std::optional<std::string> videoTempPath() {
  std::string dir = vor::Sandbox::home() + "/tmp";
  auto folder = vor::SandboxFolder::open(dir, true);
  if (!folder) return std::nullopt;
  std::string base = "compressVideo_" + timestamp();
  // Tries the plain name and then "-1" to "-999". When all 1000 are taken the result is empty and
  // `compressVideo` answers 3.
  for (int i = 0; i < 1000; ++i) {
    // Appended piece by piece: gcc 12 takes `"-" + number`'s inlined insert for an
    // overlapping copy (-Wrestrict).
    std::string name = base;
    if (i) name.append("-").append(std::to_string(i));
    name.append(".mp4");
    auto made = folder->create(name);
    if (made) return dir + "/" + name;
    // Only a name that is already taken is worth another try. Another kind of error would likely
    // meet the next name too, so it ends the search.
    if (made.error().code != NSFileWriteFileExistsError) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// They live for the process: work they took may outlive any plugin.
vor::BoundedQueue& KXZip::archiveQueue() {
  // A local static is set up once even when several threads come first together. The pointer is
  // never deleted, so no destructor runs at exit under a worker that still uses the queue.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("archive jobs", 1, kMaxQueuedJobs);
  return *q;
}

vor::BoundedQueue& KXZip::imageQueue() {
  // The processor count is read at the first call and stays the width for the rest of the process.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("image compressions", vor::processorCount(), kMaxQueuedJobs);
  return *q;
}

vor::BoundedQueue& KXZip::videoQueue() {
  // The bound counts running jobs too: with 2 running, 14 more can wait before a call is refused.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("video compressions", 2, kMaxQueuedJobs);
  return *q;
}

// Adds the text for a bad clip area and leaves the other codes to the base class. Callers append
// ": " and a reason to what this returns.
std::string KXZip::errorMsgWithCode(int code) {
  if (code == 9) return QXLocalizable::devLocalizedStringForKey("The left or top parameter of the clip area is wrong");
  return KXPlugin::errorMsgWithCode(code);
}

// The checks run in a fixed order and the first failure answers: source (-4), destination that
// resolves (-1), destination writable (5), destination free (1). With both paths bad, the page
// gets -4.
void KXZip::compress(KXMethod* method) {
  // Without arguments there is no callback id to answer to, so the call ends silently.
  if (!method->arguments()) return;
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(2));
  rt::Ref<LMRAppContext> context = appContext();
  auto source = pagePath(method->getArgumentAtIndex(0), context.get());
  auto destination = pagePath(method->getArgumentAtIndex(1), context.get());
  // A source that is missing and one that may not be read give the same code, so the page cannot
  // tell them apart. The empty test must stay first, as the other two dereference `source`.
  if (!source || !exists(*source) || !KWPathUtil::allowsReadPath(*source, context.get())) {
    toErrorCallback(callbackId, -4);
    return;
  }
  if (!destination) {
    toErrorCallback(callbackId, -1);
    return;
  }
  if (!KWPathUtil::allowsWritePath(*destination, context.get())) {
    toErrorCallback(callbackId, 5);
    return;
  }
  if (exists(*destination)) {
    toErrorCallback(callbackId, 1);
    return;
  }
  // A large folder takes a while: packed off the main thread, answered on it.
  rt::Ref<KXZip> self(this);
  // The init captures copy the strings out of the optionals, which are gone by the time the job
  // runs. `self` keeps the plugin alive until then.
  bool taken = archiveQueue().tryAsync([self, callbackId, source = *source, destination = *destination] {
    // The parent folder is made in the job and not on the call, so a call the queue refuses leaves
    // no folder behind.
    KWPathUtil::ensureDirExist(fs::path(destination).parent_path().string());
    std::error_code ec;
    // `symlink_status` does not follow links, so a link to a folder would take the single-file
    // branch. With `ec` a failure does not throw in the worker and counts as not a folder.
    auto r = fs::is_directory(fs::symlink_status(source, ec))
                 ? QXZipArchive::createZipFileAtPath(destination, source)
                 : QXZipArchive::createZipFileAtPath(destination, std::vector<std::string>{source});
    bool ok = r.ok();
    // The disk budget's refusal says why; other failures keep the plain code.
    std::string why = !ok && r.error().code == QXZipArchive::kNoSpace ? r.error().message : std::string();
    LMRCore::runInMainThread([self, callbackId, ok, why] {
      if (ok) {
        self->toCallback(callbackId, LMRPluginResult::resultWithStatus(LMRCommandStatusOK).get());
      } else if (why.empty()) {
        self->toErrorCallback(callbackId, 3);
      } else {
        self->toErrorCallback(callbackId, 3, self->errorMsgWithCode(3) + ": " + why);
      }
    });
  });
  // A job that was not taken never runs, so this is the call's only answer.
  if (!taken) toErrorCallback(callbackId, 3, errorMsgWithCode(3) + ": " + archiveQueue().refusal());
}

// Unlike `compress`, this looks at the destination first and answers a bad one at once. A bad
// archive path is only noted as empty and reported as 4 from the queue.
void KXZip::decompress(KXMethod* method) {
  if (!method->arguments()) return;
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(2));
  rt::Ref<LMRAppContext> context = appContext();
  auto destination = pagePath(method->getArgumentAtIndex(1), context.get());
  if (!destination || !KWPathUtil::allowsWritePath(*destination, context.get())) {
    toErrorCallback(callbackId, 5, errorMsgWithCode(5));
    return;
  }
  auto archive = pagePath(method->getArgumentAtIndex(0), context.get());
  // An archive outside the readable roots is as missing as one that is not there.
  std::string archivePath = archive && KWPathUtil::allowsReadPath(*archive, context.get()) ? *archive : "";
  rt::Ref<KXZip> self(this);
  bool taken = archiveQueue().tryAsync([self, callbackId, archivePath, destination = *destination] {
    QXZipArchive::UnzipOptions o;
    // Refused whole before a byte is written when it could not fit in the disk budget.
    o.beforeWriting = [](uint64_t bytes) {
      // The charge is a trial: what fitted is credited back at once, so this check holds no space.
      // When it does not fit, the failure itself is returned and its text reaches the page.
      auto fits = vor::SandboxBudget::charge(bytes, "the unpacked archive");
      if (fits) vor::SandboxBudget::credit(bytes);
      return fits;
    };
    o.cut = [] { return LMRCore::workIsCut(); };
    vor::Result<void> r = archivePath.empty()
                              ? vor::Result<void>::failure(QXZipArchive::kNotFound, "no archive")
                              : QXZipArchive::unzipFileAtPath(archivePath, destination, o);
    std::string message;
    // A missing archive keeps the plain text, which also hides whether it was absent or outside
    // the readable roots. Other failures bring the unpacker's reason.
    if (!r.ok() && r.error().code != QXZipArchive::kNotFound) message = r.error().message;
    if (!r.ok() && r.error().code == QXZipArchive::kCut) {
      LMRLOG::NSLog("vorland: unpacking " + archivePath + " into " + destination +
                    " was cut as the program ended; what it wrote is removed");
    }
    bool ok = r.ok();
    LMRCore::runInMainThread([self, callbackId, ok, message] {
      if (ok) {
        self->toCallback(callbackId, LMRPluginResult::resultWithStatusMessageAsInt(LMRCommandStatusOK, 0).get());
      } else {
        std::string text = self->errorMsgWithCode(4);
        self->toErrorCallback(callbackId, 4, message.empty() ? text : text + ": " + message);
      }
    });
  });
  if (!taken) toErrorCallback(callbackId, 4, errorMsgWithCode(4) + ": " + archiveQueue().refusal());
}

// A quality word beats `fps` and `resolution`, while `bitrate` counts in either case: "medium"
// with fps 60 still gives 30 frames and scale 0.5. The words match in lower case only, so "High"
// falls through to the last branch.
KXZip::VideoSettings KXZip::videoSettings(const vor::Json* options) {
  std::string quality = KXPluginParamHelper::getStringValueInDict(options, "quality", "");
  uint64_t bitrate = KXPluginParamHelper::getUIntValueInDict(options, "bitrate", 0);
  uint64_t fps = KXPluginParamHelper::getUIntValueInDict(options, "fps", 0);
  double resolution = KXPluginParamHelper::getFloatValueInDict(options, "resolution", 0);
  VideoSettings s;
  // Zero means not given. The cap is applied while the value is still unsigned, so a huge number
  // ends at INT32_MAX and cannot turn negative in the cast.
  s.bitRate = bitrate ? static_cast<int64_t>(std::min<uint64_t>(bitrate, INT32_MAX)) : 1500000;
  if (quality == "low") {
    s.frameRate = 25, s.scale = 0.3f;
  } else if (quality == "medium") {
    s.frameRate = 30, s.scale = 0.5f;
  } else if (quality == "high") {
    s.frameRate = 48, s.scale = 0.8f;
  } else {
    s.frameRate = fps ? static_cast<int64_t>(std::min<uint64_t>(fps, INT32_MAX)) : 48;
    s.scale = resolution != 0 ? static_cast<float>(resolution) : 0.8f;
  }
  return s;
}

void KXZip::compressVideo(KXMethod* method) {
  if (!method->arguments()) return;
  const vor::Json* options = method->getArgumentAtIndex(0);
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(1));
  rt::Ref<LMRAppContext> context = appContext();
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  // The options are read and checked on the call, where what the page got wrong is said
  // as its mistake; the queue gets only their values.
  std::string src = KXPluginParamHelper::getStringValueInDict(options, "src", "");
  // Absolute paths too go through the conversion, which keeps them inside the roots.
  auto source = KWPathUtil::h5Path2SysPath(src, frame ? frame->baseURL() : std::string(), context.get());
  if (!source) return toErrorCallback(callbackId, -4);
  VideoSettings s = videoSettings(options);
  // 240 passes and 241 is refused. This needs no look at the file, so it is answered on the call.
  if (s.frameRate > kMaxFrameRate) {
    return toErrorCallback(callbackId, 3,
                           errorMsgWithCode(3) + ": the frame rate is more than " + std::to_string(kMaxFrameRate));
  }
  std::optional<std::string> filename = KXPluginParamHelper::getStringValueInDict(options, "filename");
  if (!filename) {
    KXPluginParamHelper::refuseValueInDict(options, "filename", "text", "the temporary folder is used");
  }
  rt::Ref<KXZip> self(this);
  // The job makes this call the current one again, so it needs its own reference to it.
  rt::Ref<KXMethod> call(method);
  // A place in the queue before any file or media work: the source's checks and its
  // probe, which a page repeating the call must not get on the main thread.
  bool taken = videoQueue().tryAsync([self, call, callbackId, context, source = *source, s, filename] {
    // An answer given here is still the call's: one that has no callback id to go to is
    // said as its mistake.
    KXMethod::CurrentScope current(call.get());
    struct stat st;
    // `stat` follows links, so the test is about the target. Asking for a regular file keeps
    // folders and pipes from the probe; opening a pipe could block a worker.
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !KWPathUtil::allowsReadPath(source, context.get())) {
      return self->toErrorCallback(callbackId, -4);
    }
    CGSize natural = QXVideoInfoModel::naturalSize(source);
    // The source size is cut to whole pixels before scaling, and the product keeps its fraction:
    // 160 by 120 at 0.33 gives 52.8 by 39.6.
    double width = std::trunc(natural.width) * s.scale;
    double height = std::trunc(natural.height) * s.scale;
    // Written as a negated test so that NaN fails it as well as zero and a negative `resolution`.
    if (!(width > 0 && height > 0)) return self->toErrorCallback(callbackId, 3);
    // Compared as doubles, so a large scale cannot overflow an integer. The limit is 9437184
    // pixels; 160 by 120 at scale 1000 would have 19.2 billion.
    if (width * height > static_cast<double>(kMaxVideoPixels)) {
      return self->toErrorCallback(callbackId, 3, self->errorMsgWithCode(3) + ": the video would have more than " +
                                                      std::to_string(kMaxVideoPixels) + " pixels");
    }
    // The output is settled after the size checks because `videoTempPath` creates a file, and a
    // refusal above must leave none.
    std::optional<std::string> output;
    if (filename) {
      output = KWPathUtil::absolutePath(*filename, "compress_video_", "mp4", false, context.get());
      if (!output) return self->toErrorCallback(callbackId, 5);
    } else {
      output = videoTempPath();
      if (!output) return self->toErrorCallback(callbackId, 3);
    }
    // The values go in by position, so their order must follow the fields of `Request`. The last
    // one is the interrupt callback, set below.
    QXVideoInfoModel::Request request{source, *output, s.bitRate, s.frameRate, width, height, nullptr};
    // Cut at the program's end: the partial MP4 and its reserved name go.
    request.interrupted = [] { return LMRCore::workIsCut(); };
    vor::Result<vor::Json> result = QXVideoInfoModel::compressNow(request);
    // A success without a path falls to the last branch and is answered as 3. A missing size is
    // only reported as 0.
    if (result && result->is_object() && result->contains("tempFilePath")) {
      vor::Json answer{{"tempFilePath", (*result)["tempFilePath"]},
                       {"size", result->contains("size") ? (*result)["size"] : vor::Json(0)}};
      self->toSucessCallback(callbackId, answer);
    } else if (!result && result.error().code == NSFileWriteOutOfSpaceError) {
      // The disk budget's refusal says why.
      self->toErrorCallback(callbackId, 3, self->errorMsgWithCode(3) + ": " + result.error().message);
    } else {
      self->toErrorCallback(callbackId, 3);
    }
  });
  if (!taken) toErrorCallback(callbackId, 3, errorMsgWithCode(3) + ": " + videoQueue().refusal());
}

// Only a `format` given as text is checked on the call. The rest of the options is parsed in the
// job, so those errors come from a worker.
void KXZip::compressImage(KXMethod* method) {
  if (!method->arguments()) return;
  const vor::Json* arg = method->getArgumentAtIndex(0);
  vor::Json options = arg ? *arg : vor::Json();
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(1));
  if (const vor::Json* f = KXPluginParamHelper::valueInDict(&options, "format"); f && f->is_string()) {
    std::string format = f->get<std::string>();
    // `tolower` is undefined for negative values, which a plain `char` can hold, hence the cast.
    // Lowering makes "JPG" as good as "jpg".
    for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (format != "png" && format != "jpg" && format != "jpeg") {
      toErrorCallback(callbackId, -1);
      return;
    }
  }
  rt::Ref<KXZip> self(this);
  rt::Ref<LMRAppContext> context = appContext();
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  // Taken on the call, so that a page that moves on while the job waits does not change the base
  // it is parsed with.
  std::string base = frame ? KWPathUtil::getUpOneLevelUrl(frame->currenLocationHref()) : std::string();
  bool taken = imageQueue().tryAsync([self, context, options, callbackId, base] {
    KXZCompressImgOptions o = KXZCompressImgOptions::parseOptions(&options, context.get(), base);
    auto r = kxz::runImageJob(o, context.get());
    if (!r) {
      // A name reserved for this output (an empty file) goes again.
      std::error_code ec;
      // Only an empty regular file that was not there before is removed, and nothing after a
      // refused write (5). On an error `file_size` gives the largest value and not 0, so a failed
      // query never leads to a removal.
      if (!o.outputExisted && !o.outputPath.empty() && fs::is_regular_file(o.outputPath, ec) &&
          fs::file_size(o.outputPath, ec) == 0 && r.error().code != 5) {
        (void)vor::SandboxFolder::removePath(o.outputPath);
      }
      const auto& e = r.error();
      if (e.message.empty()) {
        self->toErrorCallback(callbackId, e.code);
      } else {
        self->toErrorCallback(callbackId, e.code, self->errorMsgWithCode(e.code) + ": " + e.message);
      }
      return;
    }
    vor::Json answer{{"path", "file://" + o.outputPath}, {"w", r->width}, {"h", r->height}, {"size", r->size}};
    self->toCallback(callbackId, LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, answer).get());
  });
  if (!taken) toErrorCallback(callbackId, -99, errorMsgWithCode(-99) + ": " + imageQueue().refusal());
}
