// The picker's first page for every pick: the runtime's grid. The user's choice is made
// there, with its own selection rules, and ends through its done road or its close
// control.
#include "plugins/gallery/KXGallery.h"
#include "packages/photopicker/QXRVPhotoPickerController.h"

namespace {

// Where the asset is on the grid, switching to another album when the shown one does
// not hold it; -1 when no album does.
int64_t showAsset(QXRVPhotoPickerController& grid, const PHAsset& asset) {
  auto indexIn = [&](const QXRVAlbumModel& album) -> int64_t {
    for (size_t i = 0; i < album.models.size(); ++i) {
      const auto& m = album.models[i];
      if (m->asset && m->asset->localIdentifier() == asset.localIdentifier()) return static_cast<int64_t>(i);
    }
    return -1;
  };
  if (grid.model) {
    if (int64_t i = indexIn(*grid.model); i >= 0) return i;
  }
  for (size_t a = 0; a < grid.albums.size(); ++a) {
    if (indexIn(*grid.albums[a]) < 0) continue;
    grid.selectAlbum(static_cast<int64_t>(a));
    return indexIn(*grid.model);
  }
  return -1;
}

const char* refusalText(QXRVPhotoPickerController::Refusal r) {
  using R = QXRVPhotoPickerController::Refusal;
  switch (r) {
    case R::MixedKinds: return "videos are not picked together with photos here";
    case R::VideoTooShort: return "the video is too short";
    case R::VideoTooLong: return "the video is too long";
    default: return "the grid refused it";
  }
}

}  // namespace

void KXGallery::showGrid(const std::shared_ptr<Pick>& pick) {
  rt::Ref<QXRVImagePickerController> picker = pick->picker;
  auto grid = rt::make<QXRVPhotoPickerController>();
  grid->option = pick->option;
  grid->setPicker(picker.get());
  picker->setViewControllers({grid}, false);

  // The grid's done road reports to the picker's delegate, this plugin.
  rt::WeakRef<QXRVImagePickerController> weakPicker(picker);

  // The simulated user works through the grid: its marks, its done, its close control.
  rt::WeakRef<QXRVPhotoPickerController> weakGrid(grid);
  const bool originalsOnly = pick->option->compressMode == 1;
  picker->pageDriver.pick = [weakGrid, weakPicker, originalsOnly](const std::vector<rt::Ref<PHAsset>>& assets,
                                                                  bool original) -> vor::Result<void> {
    using R = vor::Result<void>;
    auto g = weakGrid.lock();
    auto p = weakPicker.lock();
    if (!g || !p) return R::failure(1, "the photo picker's grid is gone");
    g->loadViewIfNeeded();
    // The choice is exactly these assets, in this order: what was marked before
    // (preselected, or kept by a refused pick) is unmarked first.
    while (!g->selectedModels().empty()) {
      rt::Ref<QXRVAssetModel> first = g->selectedModels().front();
      int64_t i = first->asset ? showAsset(*g, *first->asset) : -1;
      if (i < 0 || !g->model || g->model->models[static_cast<size_t>(i)] != first) break;
      g->toggleSelect(i);
    }
    for (const auto& a : assets) {
      int64_t i = showAsset(*g, *a);
      if (i < 0) return R::failure(1, "the photo picker does not show \"" + a->localIdentifier() + "\"");
      auto refused = g->toggleSelect(i);
      // One over the maximum: the grid told the delegate; the picker stays open.
      if (refused == QXRVPhotoPickerController::Refusal::OverMaximum) return {};
      if (refused != QXRVPhotoPickerController::Refusal::None) {
        return R::failure(1, "\"" + a->localIdentifier() + "\" cannot be picked: " + refusalText(refused));
      }
    }
    // Originals only keep the full-image choice on whatever the user says.
    p->isSelectOriginalPhoto = original || originalsOnly;
    g->doneButtonClick();
    return {};
  };
  picker->pageDriver.cancel = [weakGrid, weakPicker]() -> vor::Result<void> {
    auto g = weakGrid.lock();
    auto p = weakPicker.lock();
    if (!p) return vor::Result<void>::failure(1, "the photo picker is gone");
    if (g && g->closeButton()) {
      g->closeButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    } else if (g) {
      g->navLeftBarButtonClick();
    } else {
      p->cancelButtonClick();
    }
    return {};
  };
}
