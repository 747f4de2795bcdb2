/*
 * Each download is a Load that acts as its connection's delegate and gathers the body in memory.
 * It ends once, through fail or netConnectionFinished: both set `done`, copy out what the caller's
 * delegate needs, let finish drop the Load from loads_, and only then call that delegate. By that
 * time the load no longer counts as pending.
 */
#include "core/net/LMRImageLoader.h"

#include "core/net/KWNetConnection.h"
#include "core/base/LMRLOG.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"

namespace {

// The size test comes first because substr throws when `at` lies past the end; a body too short
// just doesn't match.
bool startsWith(std::string_view d, std::string_view prefix, size_t at = 0) {
  return d.size() >= at + prefix.size() && d.substr(at, prefix.size()) == prefix;
}

}  // namespace

int qx_imageFormat(std::string_view d) {
  if (startsWith(d, "\xFF\xD8\xFF")) return 1;
  if (startsWith(d, "\x89PNG\r\n\x1A\n")) return 2;
  if (startsWith(d, "GIF87a") || startsWith(d, "GIF89a")) return 3;
  // The explicit length keeps the zero byte: as a plain literal, "MM\0*" would end after "MM" and
  // match far too much.
  if (startsWith(d, std::string_view("II*\0", 4)) || startsWith(d, std::string_view("MM\0*", 4))) return 4;
  // Bytes 4 to 7 hold the container's size, which varies, so they are skipped and the kind is read
  // at offset 8.
  if (startsWith(d, "RIFF") && startsWith(d, "WEBP", 8)) return 5;
  if (startsWith(d, "ftyp", 4) &&
      (startsWith(d, "heic", 8) || startsWith(d, "heix", 8) || startsWith(d, "mif1", 8) || startsWith(d, "msf1", 8))) {
    return 6;
  }
  return 0;
}

std::string qx_imageFormatStr(int format) {
  static const char* kNames[] = {"Unknown", "JPEG", "PNG", "GIF", "TIFF", "WebP", "HEIC"};
  return format >= 0 && format <= 6 ? kNames[format] : kNames[0];
}

struct LMRImageLoader::Load : KWNetConnectionDelegate {
  LMRImageLoader* loader = nullptr;
  rt::Ref<KWNetConnection> connection;
  std::optional<std::string> savePath;
  H5CoreImageLoaderDelegate* delegate = nullptr;
  rt::Ref<rt::Object> owner;
  vor::Json userInfo;
  int64_t status = 0;
  std::string body;
  bool done = false;

  void fail(const std::string& why) {
    if (done) return;
    done = true;
    connection->reset();
    auto* d = delegate;
    // `delegate` is a bare pointer; this reference keeps its object alive until the call below
    // returns.
    auto keep = owner;
    auto info = userInfo;
    loader->finish(this);
    LMRLOG::NSLog("image loader: " + why);
    d->imageloadError(why, info);
  }

  void netConnection(KWNetConnection*, const KWNetResponse& response) override {
    status = response.statusCode;
    // The sign is tested before the cast: an unknown length of -1 would turn into a huge unsigned
    // number and exceed the cap.
    if (response.expectedContentLength > 0 && static_cast<uint64_t>(response.expectedContentLength) > loader->maxBytes_) {
      fail("the image is larger than " + std::to_string(loader->maxBytes_) + " bytes");
    }
  }
  void netConnection(KWNetConnection*, std::string_view data) override {
    if (done) return;
    // Checked before appending, so the body never outgrows the cap even when no length was
    // announced; exactly maxBytes_ bytes still pass.
    if (body.size() + data.size() > loader->maxBytes_) {
      return fail("the image is larger than " + std::to_string(loader->maxBytes_) + " bytes");
    }
    body.append(data);
  }
  void netConnectionFinished(KWNetConnection*) override {
    if (done) return;
    if (status < 200 || status > 299) return fail("status " + std::to_string(status));
    if (body.empty()) return fail("an empty body");
    if (savePath) {
      std::string path = vor::nspath::standardizingPath(*savePath);
      auto folder = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(path), true);
      // A folder that failed to open becomes a failed save, so one check covers both.
      auto saved = folder ? folder->writeAtomically(vor::nspath::lastPathComponent(path), body)
                          : vor::Result<void>(folder.error());
      if (!saved) return fail("cannot save to " + path + ": " + saved.error().message);
      savePath = path;
    }
    done = true;
    auto* d = delegate;
    auto keep = owner;
    auto info = userInfo;
    auto bytes = std::move(body);
    auto path = savePath;
    int type = qx_imageFormat(bytes);
    loader->finish(this);
    d->imageLoaded(bytes, path, type, info);
  }
  void netConnection(KWNetConnection*, const vor::Error& error) override { fail(error.message); }
};

LMRImageLoader& LMRImageLoader::shared() {
  static LMRImageLoader* loader = new LMRImageLoader();
  return *loader;
}

void LMRImageLoader::loadImage(const std::string& url, const std::optional<std::string>& savePath,
                               H5CoreImageLoaderDelegate* delegate, rt::Ref<rt::Object> owner, vor::Json userInfo) {
  auto load = std::make_shared<Load>();
  load->loader = this;
  load->connection = rt::make<KWNetConnection>();
  load->connection->setDelegate(load.get());
  load->connection->setReqUrl(url);
  load->connection->setTimeoutInterval(timeout_);
  load->savePath = savePath;
  load->delegate = delegate;
  load->owner = std::move(owner);
  load->userInfo = std::move(userInfo);
  // Registered before the start, so that finish can find the load however early it ends.
  loads_.insert(load);
  load->connection->start();
}

void LMRImageLoader::finish(Load* load) {
  for (auto it = loads_.begin(); it != loads_.end(); ++it) {
    if (it->get() == load) {
      // The load is inside its connection's delegate call: it goes after the call.
      std::shared_ptr<Load> keep = *it;
      loads_.erase(it);
      keep->connection->setDelegate(nullptr);
      // The empty task exists for its capture, which holds the Load until the main queue gets to
      // it.
      vor::mainQueue().async([keep] {});
      return;
    }
  }
}
