// Media information: file digests, audio and video properties, image properties.

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include <cctype>
#include <cmath>
#include <memory>

#include "core/engine/KWPathUtil.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/web/QXImageCategories.h"
#include "core/data/QXLocalizable.h"
#include "core/data/QXVideoInfoModel.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NamedFile.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/URL.h"
#include "platform/ui/UIImage.h"
#include "plugins/file/FilePlace.h"
#include "plugins/file/KXFile.h"
#include "runtime/Ascii.h"

namespace {

// The message keeps only the last component, so for "_doc/a/b.txt" the page reads b.txt. Callers
// hand in the page's own path, and use this for refused paths as well as for missing files.
rt::Ref<NSError> noSuchFile(const std::string& pagePath) {
  return NSError::fromError(
      vor::Error{NSFileNoSuchFileError, "The file \u201c" + vor::nspath::lastPathComponent(pagePath) +
                                            "\u201d couldn\u2019t be opened because there is no such file."});
}

rt::Ref<NSError> unreadable(const std::string& path) {
  return NSError::fromError(vor::Error{NSFileReadUnknownError, "The file \u201c" + vor::nspath::lastPathComponent(path) +
                                                                   "\u201d couldn\u2019t be read."});
}

// `fileMD5HashWithPath:` / `fileSha1HashWithPath:`: the file streamed in 256-byte
// reads, never through a link; nothing when it cannot be read.
std::optional<std::string> fileDigest(const std::string& path, bool sha1) {
  auto place = vor::FilePlace::open(path);
  if (!place) return std::nullopt;
  auto fd = place->openFile(O_RDONLY);
  if (!fd) return std::nullopt;
  // The deleter frees the context on every return below, including the failures in the middle of
  // the read loop.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), sha1 ? EVP_sha1() : EVP_md5(), nullptr) != 1) return std::nullopt;
  unsigned char chunk[256];
  for (;;) {
    ssize_t n = ::read(fd->get(), chunk, sizeof chunk);
    // A read broken off by a signal has taken nothing from the file, so repeating it neither skips
    // nor doubles bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // An empty file gets here on the first pass and still goes on to the final step, which yields
    // the digest of no input.
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), chunk, static_cast<size_t>(n)) != 1) return std::nullopt;
  }
  // The buffer has room for the longest digest OpenSSL makes; `length` then says how much was
  // filled, 16 bytes for MD5 and 20 for SHA-1.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half first: the byte 0xd4 becomes "d4". The text is therefore 32 characters for MD5 and
  // 40 for SHA-1.
  for (unsigned i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}


// `swapped` says that the picture is shown on its side, so its stored width and height must trade
// places. `name` points at string literals and needs no owner.
struct Orientation {
  const char* name;
  bool swapped;
};

// The preferred transform's a, b, c, d (translation ignored).
Orientation orientationOf(double a, double b, double c, double d) {
  // The matrix entries are floating point, so each is compared within a small tolerance rather
  // than for equality.
  auto is = [](double v, double w) { return std::fabs(v - w) < 1e-6; };
  if (is(a, 0) && is(b, 1) && is(c, -1) && is(d, 0)) return {"right", true};
  if (is(a, 0) && is(b, -1) && is(c, 1) && is(d, 0)) return {"left", true};
  if (is(a, -1) && is(b, 0) && is(c, 0) && is(d, -1)) return {"down", false};
  // What matches no quarter or half turn, a mirrored or scaled matrix for example, also counts as
  // upright.
  return {"up", false};
}

// `getMeidaFileInfoWithPath:complete:`, on the calling (worker) thread. `pagePath` is
// how errors name the file.
vor::Result<vor::Json> mediaFileInfo(const std::string& path, const std::string& pagePath) {
  // One `place` serves both the open and the later attributes. Its failure gets the missing-file
  // code whatever its cause, which getAudioInfo turns into the missing-file answer.
  auto place = vor::FilePlace::open(path);
  if (!place) return vor::Error{NSFileNoSuchFileError, place.error().message};
  auto fd = place->openFile(O_RDONLY);
  if (!fd) return fd.error();
  // FFmpeg opens the file this descriptor holds, not whatever the path leads to now.
  auto info = QXVideoInfoModel::mediaInfo(vor::openedFileName(*fd), pagePath);
  if (!info) return info.error();
  vor::Json dict = vor::Json::object();
  // Whole seconds, rounded up: 3.2 becomes 4, and exactly 1 stays 1.
  dict["duration"] = std::ceil(info->duration);
  // Each metadata format becomes a key of the answer itself. The size and the video keys are
  // written afterwards, so they win if a format has the same name.
  for (const auto& [format, common] : info->metadata.items()) dict[format] = common;
  auto attrs = place->attributes();
  // Attributes that cannot be had give a size of 0 and do not fail the whole answer.
  dict["size"] = attrs ? attrs->size : 0;
  if (info->hasVideo) {
    Orientation o = orientationOf(info->a, info->b, info->c, info->d);
    dict[g_lmr_string_orientation] = o.name;
    // Sizes as shown: a stored 160 by 120 with the matrix (0, 1, -1, 0) answers width 120 and
    // height 160.
    dict[g_lmr_string_width] = o.swapped ? info->height : info->width;
    dict[g_lmr_string_height] = o.swapped ? info->width : info->height;
    dict[g_lmr_string_type] = KWPathUtil::getMimeTypeFromPath(path).value_or("unknown");
    // The cast closes before the division, so this divides whole numbers and drops the rest:
    // 200900 bits per second answers 200.
    dict[g_lmr_string_bps] = static_cast<int64_t>(static_cast<double>(info->bitRate) + 0.5) / 1000;
    dict["fps"] = static_cast<float>(info->frameRate);
    // Unlike width and height, this keeps the stored order, so a turned 160 by 120 video still
    // says "160*120".
    dict["resolution"] = std::to_string(static_cast<int>(info->width)) + "*" + std::to_string(static_cast<int>(info->height));
  }
  return dict;
}

}  // namespace

// Nothing comes back both for a path that cannot be translated and for one the page may not read;
// callers answer the two alike. Without a frame the base URL is empty.
std::optional<std::string> KXFile::pagePathToSysPath(const std::string& pagePath) const {
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  rt::Ref<LMRAppContext> ctx = appContext();
  auto path = KWPathUtil::h5Path2SysPath(pagePath, frame ? frame->baseURL() : std::string(), ctx.get());
  if (!path || !allowRead(*path)) return std::nullopt;
  return vor::nspath::standardizingPath(*path);
}

// Path and size are settled on the calling thread, the digest is made in its own queue, and the
// answer is given on the main thread.
void KXFile::getFileInfo(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  const vor::Json* options = method->getArgumentAtIndex(1);
  std::string filePath = KXPluginParamHelper::getStringValueInDict(options, "filePath", "");
  // "SHA1" and "Sha1" count too. Any other name, or none, means MD5, so "sha256" gets an MD5
  // digest and no error.
  bool sha1 = vor::asciiLower(KXPluginParamHelper::getStringValueInDict(options, "digestAlgorithm", "")) == "sha1";
  auto path = pagePathToSysPath(filePath);
  if (!path) return toErrorCallbackWithNSError(cb, noSuchFile(filePath).get());
  auto place = vor::FilePlace::open(*path);
  // The error of a failed open is carried into `attrs`, so the single check below covers both
  // steps.
  auto attrs = place ? place->attributes() : vor::Result<vor::FileAttributes>(place.error());
  // A sandbox refusal is answered as a missing file; other errors keep their own code.
  if (!attrs) {
    return toErrorCallbackWithNSError(cb, attrs.error().code == vor::kSandboxRefusedError
                                              ? noSuchFile(filePath).get()
                                              : NSError::fromError(attrs.error()).get());
  }
  uint64_t size = attrs->size;
  // The reference is copied into both closures and keeps the plugin alive until the answer is
  // delivered.
  rt::Ref<KXFile> self(this);
  // When the queue does not take the job, neither closure runs and answerRefused gives the answer
  // instead, so the callback is answered once either way.
  bool taken = digestQueue().tryAsync([self, cb, path = *path, size, sha1] {
    auto digest = fileDigest(path, sha1);
    LMRCore::runInMainThread([self, cb, path, size, digest] {
      if (!digest) return self->toErrorCallbackWithNSError(cb, unreadable(path).get());
      self->toSucessCallback(cb, vor::Json{{"digest", *digest}, {"size", size}});
    });
  });
  if (!taken) answerRefused(cb, digestQueue());
}

void KXFile::getAudioInfo(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  std::string filePath = KXPluginParamHelper::getStringValueInDict(method->getArgumentAtIndex(1), "filePath", "");
  // An empty path stands for a refused one. The job is queued all the same, and the error comes
  // back by the same route as the others.
  std::string path = pagePathToSysPath(filePath).value_or("");
  rt::Ref<KXFile> self(this);
  bool taken = mediaQueue().tryAsync([self, cb, path, filePath] {
    auto info = path.empty() ? vor::Result<vor::Json>(vor::Error{NSFileNoSuchFileError, ""}) : mediaFileInfo(path, filePath);
    LMRCore::runInMainThread([self, cb, filePath, info] {
      if (!info) {
        // The missing-file error is rebuilt from the page's path, which is why the job can leave
        // its message empty.
        if (info.error().code == NSFileNoSuchFileError) return self->toErrorCallbackWithNSError(cb, noSuchFile(filePath).get());
        return self->toErrorCallbackWithNSError(cb, NSError::fromError(info.error(), "AVFoundationErrorDomain").get());
      }
      self->toSucessCallback(cb, info.value());
    });
  });
  if (!taken) answerRefused(cb, mediaQueue());
}

// The same answer suits both actions, because mediaFileInfo adds the video keys by what the file
// holds, not by which action asked.
void KXFile::getVideoInfo(KXMethod* method) { getAudioInfo(method); }

void KXFile::getImageInfo(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  std::string source = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(1), "");
  if (source.rfind("http", 0) != 0) {
    // Read, and its header looked at (never decoded), off the main thread in the image
    // readings' own queue.
    auto path = pagePathToSysPath(source);
    rt::Ref<KXFile> self(this);
    bool taken = imageQueue().tryAsync([self, cb, path] {
      std::optional<UIImage::Header> header;
      int type = 0;
      // A refused path makes an empty error, and the header stays unset just as for a failed read.
      // The byte limit bounds what one job can load.
      if (auto bytes = path ? vor::readNamedFile(*path, UIImage::kMaxFileBytes) : vor::Result<std::string>(vor::Error{})) {
        header = UIImage::headerOfData(*bytes);
        type = qx_imageFormat(*bytes);
      }
      // Only the header and the type travel on; the file's bytes are released with the worker's
      // closure.
      LMRCore::runInMainThread([self, cb, header, path, type] { self->callGetImageInfoCallback(cb, header, path, type); });
    });
    if (!taken) answerRefused(cb, imageQueue());
    return;
  }
  std::optional<std::string> savePath;
  std::string save = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(2), "");
  if (!save.empty()) {
    rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
    rt::Ref<LMRAppContext> ctx = appContext();
    savePath = KWPathUtil::h5Path2SysPath(save, frame ? frame->baseURL() : std::string(), ctx.get());
    // The download may only land where the page may write.
    if (!savePath || savePath->back() == '/' || !allowWrite(*savePath)) {
      // Refused before any request is made, and the page gets the same text as for a failed
      // download.
      return imageloadError("the save path " + save + " is not writable", vor::Json{{"cbId", cb}});
    }
  }
  // The callback id travels in the user info, from which imageLoaded or imageloadError takes it
  // back.
  LMRImageLoader::shared().loadImage(source, savePath, this, rt::Ref<rt::Object>(this), vor::Json{{"cbId", cb}});
}

void KXFile::imageLoaded(const std::string& bytes, const std::optional<std::string>& imagePath, int type,
                         const vor::Json& userInfo) {
  // The header alone: a downloaded image is never decoded on the main thread.
  callGetImageInfoCallback(KXPluginParamHelper::getStringValueInDict(&userInfo, "cbId", ""),
                           UIImage::headerOfData(bytes), imagePath, type);
}

void KXFile::imageloadError(const std::string& why, const vor::Json& userInfo) {
  (void)why;
  // The reason in `why` does not reach the page, which gets one fixed text for every failed
  // download.
  toErrorCallback(KXPluginParamHelper::getStringValueInDict(&userInfo, "cbId", ""), -1,
                  QXLocalizable::devLocalizedStringForKey("Failed to download image"));
}

void KXFile::callGetImageInfoCallback(const std::string& callbackId, const std::optional<UIImage::Header>& image,
                                      const std::optional<std::string>& imagePath, int imageType) {
  const std::string failed = QXLocalizable::devLocalizedStringForKey("Failed to read picture information");
  // A refused path, a failed read and bytes that are no image all arrive here as a missing header
  // and get the same answer.
  if (!image) return toErrorCallback(callbackId, -1, failed);
  // What no decode of it would take.
  if (image->pixels() > UIImage::kMaxPixels) {
    return toErrorCallback(callbackId, -1,
                           failed + ": the image is " + std::to_string(image->pixelWidth) + " by " +
                               std::to_string(image->pixelHeight) + " pixels, more than the " +
                               std::to_string(UIImage::kMaxPixels) + " an image may have");
  }
  CGSize size = image->size();
  // The path is empty for a downloaded image that was not saved.
  toSucessCallback(callbackId, vor::Json{{"path", imagePath ? vor::URL::fileURLWithPath(*imagePath).toString() : ""},
                                         {g_lmr_string_width, size.width},
                                         {g_lmr_string_height, size.height},
                                         {"orientation", imageOrientationToString(image->orientation)},
                                         {g_lmr_string_type, vor::asciiLower(qx_imageFormatStr(imageType))}});
}
