// The photo library's events on the page channel (PHPhotoLibrary::change):
//   {"world": "photos", "add": {"id": "IMG_0100", "kind": "jpeg", ...}}   a new photo
//   {"world": "photos", "remove": "IMG_0100"}
//   {"world": "photos", "authorization": "limited", "level": "readWrite"}
//   {"world": "photos", "select": ["IMG_0001"]}       the user's limited selection
//   {"world": "photos", "prompt": "allow"}            answers the open prompt; waits for it
//   {"world": "photos", "cloud": "IMG_0001", "progress": [0.5, 1], "fail": true}
//   {"world": "photos", "pick": ["IMG_0001", "IMG_0002"], "original": true}
//       the user chooses these assets in the photo picker shown last (and the original
//       size, where offered); more than its maximum is the tap one item too many
//   {"world": "photos", "cancel": true}               the user cancels that picker
//       The system's library picker takes one asset: the photo (with its orientation)
//       or the video's file, as the platform hands them over.
//   {"id": 4, "world": "photos", "list": true}
//       answered by {"notice": "photos", "id": 4, "authorization": ..., "assets": [...]}
#include <chrono>
#include <future>
#include <memory>

#include "core/channel/LMRPageChannel.h"
#include "core/app/LMRAppContext.h"
#include "packages/picker/QXRVImagePickerController.h"
#include "platform/media/AVAsset.h"
#include "platform/media/UIImagePickerController.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

constexpr char kNoPicker[] = "no photo picker is shown";

QXRVImagePickerController* shownPicker(rt::Ref<rt::Object>& keep) {
  return dynamic_cast<QXRVImagePickerController*>(vor::SimulatedUser::topDialog(keep));
}

UIImagePickerController* shownSystemPicker(rt::Ref<rt::Object>& keep) {
  auto* p = dynamic_cast<UIImagePickerController*>(vor::SimulatedUser::topDialog(keep));
  return p && p->sourceType != UIImagePickerControllerSourceTypeCamera ? p : nullptr;
}

// What the system picker hands over for a library asset; waits for the library's thread.
vor::Result<UIImagePickerMediaInfo> mediaInfoOf(const std::string& id) {
  using R = vor::Result<UIImagePickerMediaInfo>;
  rt::Ref<PHAsset> asset = PHPhotoLibrary::fetchAssetWithLocalIdentifier(id);
  if (!asset) return R::failure(1, "the photo picker does not show \"" + id + "\"");
  auto got = std::make_shared<std::promise<UIImagePickerMediaInfo>>();
  PHImageRequestOptions options;
  options.networkAccessAllowed = true;
  if (asset->mediaType() == PHAssetMediaTypeVideo) {
    PHImageManager::defaultManager().requestAVAssetForVideo(asset, options, [got](rt::Ref<AVAsset> a, PHRequestInfo) {
      UIImagePickerMediaInfo info{kUTTypeMovie, nullptr, std::nullopt};
      if (auto file = rt::cast<AVURLAsset>(a.get())) info.mediaURL = file->URL();
      got->set_value(std::move(info));
    });
  } else {
    PHImageManager::defaultManager().requestImageDataForAsset(
        asset, options, [got](std::optional<std::string> data, std::string, UIImageOrientation, PHRequestInfo) {
          got->set_value({kUTTypeImage, data ? UIImage::imageWithData(*data) : nullptr, std::nullopt});
        });
  }
  auto f = got->get_future();
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return R::failure(1, "the library did not answer");
  return f.get();
}

// The simulated user at the photo picker shown last.
std::optional<std::string> pickerLine(const vor::Json& line) {
  auto pick = line.find("pick");
  auto cancel = line.find("cancel");
  if ((pick != line.end()) == (cancel != line.end())) return "a photos line does one of \"pick\" and \"cancel\"";
  std::vector<std::string> ids;
  bool original = false;
  if (pick != line.end()) {
    bool ok = pick->is_array() && !pick->empty();
    for (const auto& id : pick->is_array() ? *pick : vor::Json::array()) {
      if (!id.is_string()) ok = false;
      else ids.push_back(id.get<std::string>());
    }
    if (!ok) return "\"pick\" must be a list of asset identifiers";
    auto o = line.find("original");
    if (o != line.end() && !o->is_boolean()) return "\"original\" must be true or false";
    original = o != line.end() && o->get<bool>();
  } else if (!(cancel->is_boolean() && cancel->get<bool>())) {
    return "\"cancel\" must be true";
  }
  rt::Ref<rt::Object> keep;
  if (UIImagePickerController* system = shownSystemPicker(keep)) {
    if (pick == line.end()) {
      auto done = system->simulateCancel();
      return done ? std::nullopt : std::optional<std::string>(done.error().message);
    }
    if (ids.size() != 1) return "the system photo picker takes one asset";
    auto info = mediaInfoOf(ids[0]);
    if (!info) return info.error().message;
    auto done = system->simulateChoose(std::move(*info));
    return done ? std::nullopt : std::optional<std::string>(done.error().message);
  }
  QXRVImagePickerController* picker = shownPicker(keep);
  if (!picker) return std::string(kNoPicker);
  auto done = pick != line.end() ? picker->simulatePickAssets(ids, original) : picker->simulateCancel();
  if (!done) return done.error().message;
  return std::nullopt;
}

std::optional<std::string> photos(const vor::Json& line) {
  if (line.contains("pick") || line.contains("cancel")) return pickerLine(line);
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
  auto prompt = LMRPageChannel::waitsFor(PHPhotoLibrary::promptOpen, photos, "no authorization prompt is open",
                                         "the photo library prompt");
  auto picker = LMRPageChannel::waitsFor(
      [] {
        rt::Ref<rt::Object> keep;
        return shownPicker(keep) != nullptr || shownSystemPicker(keep) != nullptr;
      },
      pickerLine, kNoPicker, "a photo picker");
  LMRPageChannel::registerWorldEvent("photos", photos,
                                     [prompt, picker](const vor::Json& line) -> std::optional<std::string> {
                                       if (line.contains("pick") || line.contains("cancel")) return picker(line);
                                       if (!line.contains("prompt")) return std::nullopt;
                                       return prompt(line);
                                     });
  return true;
}();

}  // namespace
