// The photo library's events on the page channel (PHPhotoLibrary::change):
//   {"world": "photos", "add": {"id": "IMG_0100", "kind": "jpeg", ...}}   a new photo
//   {"world": "photos", "remove": "IMG_0100"}
//   {"world": "photos", "authorization": "limited", "level": "readWrite"}
//   {"world": "photos", "select": ["IMG_0001"]}       the user's limited selection
//   {"world": "photos", "prompt": "allow"}            answers the open prompt; waits for it
//   {"world": "photos", "cloud": "IMG_0001", "progress": [0.5, 1], "fail": true}
//   {"id": 4, "world": "photos", "list": true}
//       answered by {"notice": "photos", "id": 4, "authorization": ..., "assets": [...]}
#include "core/channel/LMRPageChannel.h"
#include "core/engine/LMRAppContext.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

std::optional<std::string> photos(const vor::Json& line) {
  if (line.contains("list")) {
    rt::Ref<LMRAppContext> app = LMRAppContext::active();
    if (!app) return "no application is running";
    vor::Json notice = {{"notice", "photos"}};
    if (line.contains("id")) notice["id"] = line.at("id");
    vor::Json contents = PHPhotoLibrary::deviceContents();
    for (auto& [k, v] : contents.items()) notice[k] = v;
    app->pageSink()->notice(notice);
    return std::nullopt;
  }
  vor::Json change = line;
  change.erase("world");
  change.erase("id");
  auto r = PHPhotoLibrary::change(change);
  if (r.ok()) return std::nullopt;
  return r.error().message;
}

const bool registered = [] {
  auto prompt = LMRPageChannel::waitsFor(PHPhotoLibrary::promptOpen, photos, "no photo library prompt is open",
                                         "the photo library prompt");
  LMRPageChannel::registerWorldEvent("photos", photos, [prompt](const vor::Json& line) -> std::optional<std::string> {
    if (!line.contains("prompt")) return std::nullopt;
    return prompt(line);
  });
  return true;
}();

}  // namespace
