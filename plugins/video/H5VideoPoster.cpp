/*
 * Loads a poster into an image view so that the latest request wins. h5Video_setImageUrl gives
 * each request a serial and records it for the view. Web bytes arrive through the loader's
 * callback and local files are read directly, but both pass through decode() on the bounded queue
 * and then show() on the main thread, which compares serials. The record has no lock, so it must
 * stay on the main thread.
 */
#include "plugins/video/H5VideoPoster.h"

#include <functional>
#include <map>

#include "core/base/LMRLOG.h"
#include "core/net/LMRImageLoader.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ThreadCheck.h"

namespace {

// One load for one view; only the view's latest load may set its image.
class H5VideoPosterLoad : public rt::Object, public H5CoreImageLoaderDelegate {
  RT_DECLARE(H5VideoPosterLoad)

 public:
  H5VideoPosterLoad() = default;
  H5VideoPosterLoad(UIImageView* view, uint64_t serial) : view_(view), serial_(serial) {}

  void imageLoaded(const std::string& bytes, const std::optional<std::string>&, int, const vor::Json&) override {
    // The queued work runs after this callback returns, so it holds its own reference to the load
    // and its own copy of the bytes.
    rt::Ref<H5VideoPosterLoad> self(this);
    decode([self, bytes] { return UIImage::imageWithData(std::string_view(bytes)); });
  }
  // Off the main thread, in the posters' queue; shown on the main thread.
  void decode(std::function<rt::Ref<UIImage>()> work);
  void imageloadError(const std::string& why, const vor::Json&) override {
    LMRLOG::NSLog("video: poster not loaded: " + why);
  }
  void show(rt::Ref<UIImage> image);

 private:
  rt::WeakRef<UIImageView> view_;
  // Real serials start at 1, so a default-built load matches no request.
  uint64_t serial_ = 0;
};
RT_DEFINE(H5VideoPosterLoad, rt::Object)

// The serial of each view's latest load (main thread).
std::map<const UIImageView*, uint64_t>& latest() {
  static std::map<const UIImageView*, uint64_t> m;
  return m;
}

void H5VideoPosterLoad::show(rt::Ref<UIImage> image) {
  VOR_CHECK_MAIN_THREAD("poster images are set on the main thread");
  rt::Ref<UIImageView> view = view_.lock();
  if (!view) return;
  auto it = latest().find(view.get());
  // If request 1 is still loading when request 2 starts, the record holds 2 and the answer to 1 is
  // dropped, whichever ends first.
  if (it == latest().end() || it->second != serial_) return;
  latest().erase(it);
  if (image) view->setImage(image);
}

void H5VideoPosterLoad::decode(std::function<rt::Ref<UIImage>()> work) {
  rt::Ref<H5VideoPosterLoad> self(this);
  bool taken = h5VideoPosterQueue().tryAsync([self, work = std::move(work)] {
    rt::Ref<UIImage> image = work();
    vor::mainQueue().async([self, image] { self->show(image); });
  });
  if (!taken) LMRLOG::NSLog("video: poster not loaded: " + h5VideoPosterQueue().refusal());
}

bool isWebAddress(const std::string& a) { return a.rfind("http://", 0) == 0 || a.rfind("https://", 0) == 0; }

}  // namespace

void h5Video_setImageUrl(UIImageView* view, const std::string& address) {
  VOR_CHECK_MAIN_THREAD("h5Video_setImageUrl");
  // An empty address returns before a serial is taken, so it does not cancel a load already under
  // way.
  if (!view || address.empty()) return;
  static uint64_t serial = 0;
  latest()[view] = ++serial;
  auto load = rt::make<H5VideoPosterLoad>(view, serial);
  if (isWebAddress(address)) {
    LMRImageLoader::shared().loadImage(address, std::nullopt, load.get(), load, nullptr);
    return;
  }
  load->decode([address] { return UIImage::imageWithContentsOfFile(address); });
}

vor::BoundedQueue& h5VideoPosterQueue() {
  // It lives for the process: work it took may outlive any player.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("posters", vor::processorCount(), kMaxQueuedPosters);
  return *q;
}
