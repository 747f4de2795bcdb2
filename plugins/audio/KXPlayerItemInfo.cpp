#include "plugins/audio/KXPlayerItemInfo.h"

#include <filesystem>
#include <functional>

#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRLOG.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/net/KWNetConnection.h"
#include "core/net/LMRImageLoader.h"
#include "plugins/audio/KXAudio.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

RT_DEFINE(KXPlayerItemInfo, KXObject)

namespace {

// One remote cover on its way: the loader keeps it alive until it answers.
class CoverLoad : public rt::Object, public H5CoreImageLoaderDelegate {
 public:
  MPNowPlayingInfo info;
  std::function<void(MPNowPlayingInfo)> completion;

  void imageLoaded(const std::string& bytes, const std::optional<std::string>&, int, const vor::Json&) override {
    decode([bytes] { return UIImage::imageWithData(bytes); });
  }
  void imageloadError(const std::string&, const vor::Json&) override { finish(); }

  // Decoding a large image would hold the main thread up: it waits in the covers' own
  // queue, and the record is finished on the main thread.
  void decode(std::function<rt::Ref<UIImage>()> work) {
    rt::Ref<CoverLoad> self(this);
    bool taken = KXAudio::coverQueue().tryAsync([self, work = std::move(work)] {
      rt::Ref<UIImage> image = work();
      vor::BoundedQueue::freePlace();
      vor::RunLoop::main().post([self, image] {
        if (image) self->info.artwork = rt::make<MPMediaItemArtwork>(image);
        self->finish();
      });
    });
    if (taken) return;
    LMRLOG::NSLog("vorland: a now-playing cover is not shown: " + KXAudio::coverQueue().refusal());
    finish();
  }

 private:
  void finish() {
    auto done = std::move(completion);
    completion = nullptr;
    if (done) done(std::move(info));
  }
};

}  // namespace

rt::Ref<KXPlayerItemInfo> KXPlayerItemInfo::infoWithInfo(const vor::Json& info, rt::WeakRef<KXAudio> delegate) {
  auto out = rt::make<KXPlayerItemInfo>();
  out->delegate = std::move(delegate);
  out->parseInfo(info);
  return out;
}

void KXPlayerItemInfo::parseInfo(const vor::Json& info) {
  for (auto [key, field] : {std::pair{"title", &title}, {"epname", &epname}, {"singer", &singer}, {"coverImgUrl", &coverImgUrl}}) {
    if (auto v = KXPluginParamHelper::getStringValueInDict(&info, key)) *field = *v;
  }
}

void KXPlayerItemInfo::getNowPlayingInfo(std::function<void(MPNowPlayingInfo)> completion) const {
  MPNowPlayingInfo info;
  if (title) info.values[MPMediaItemPropertyTitle] = *title;
  if (epname) info.values[MPMediaItemPropertyAlbumTitle] = *epname;
  if (singer) info.values[MPMediaItemPropertyArtist] = *singer;
  if (!coverImgUrl) return completion(std::move(info));
  if (coverImgUrl->rfind("http", 0) == 0) {
    // The loader takes http and https only: another "http..." text fails as a load.
    auto load = rt::make<CoverLoad>();
    load->info = std::move(info);
    load->completion = std::move(completion);
    LMRImageLoader::shared().loadImage(qx_URLEncode(*coverImgUrl), std::nullopt, load.get(), load, vor::Json());
    return;
  }
  rt::Ref<KXAudio> audio = delegate.lock();
  rt::Ref<LMRAppContext> app = audio ? audio->appContext() : nullptr;
  // A remote command may cause this with no page calling: the player's page stands in.
  auto path = KWPathUtil::h5Path2SysPath(*coverImgUrl, audio ? audio->pageBaseURL() : std::string(), app.get());
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return completion(std::move(info));
  auto load = rt::make<CoverLoad>();
  load->info = std::move(info);
  load->completion = std::move(completion);
  load->decode([file = *path] { return UIImage::imageWithContentsOfFile(file); });
}
