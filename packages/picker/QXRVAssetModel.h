// The photo picker's models: one asset as the grid shows it, and one album.
//
// Threads: made on a background queue by the image manager, then used by the picker's
// pages on the main thread; fields are plain (the pages own them once handed over).
#pragma once

#include <string>
#include <vector>

#include "platform/photos/PHAsset.h"
#include "platform/ui/UIImage.h"
#include "runtime/Class.h"
#include "runtime/Ref.h"

// The picker's asset kinds (the gallery reads 0 photo, 2 GIF, 3 video, 4 audio).
enum QXRVAssetModelMediaType : int64_t {
  QXRVAssetModelMediaTypePhoto = 0,
  QXRVAssetModelMediaTypeLivePhoto = 1,
  QXRVAssetModelMediaTypePhotoGif = 2,
  QXRVAssetModelMediaTypeVideo = 3,
  QXRVAssetModelMediaTypeAudio = 4,
};

class QXRVAssetModel : public rt::Object {
  RT_DECLARE(QXRVAssetModel)
  static rt::Ref<QXRVAssetModel> modelWithAsset(rt::Ref<PHAsset> asset, QXRVAssetModelMediaType type,
                                                std::string timeLength = {});

  rt::Ref<PHAsset> asset;
  QXRVAssetModelMediaType type = QXRVAssetModelMediaTypePhoto;
  std::string timeLength;  // "0:02" for videos
  bool isSelected = false;
  bool needOscillatoryAnimation = false;
  // The last image the media editor produced for this asset; null when not edited.
  rt::Ref<UIImage> editedImage;
};

class QXRVAlbumModel : public rt::Object {
  RT_DECLARE(QXRVAlbumModel)
  std::string name;
  int64_t count = 0;
  bool isCameraRoll = false;
  rt::Ref<PHAssetCollection> collection;
  // The album's assets of the allowed kinds (its fetch result), oldest first.
  std::vector<rt::Ref<PHAsset>> result;
  // Filled when the albums were fetched with their assets.
  std::vector<rt::Ref<QXRVAssetModel>> models;
  std::vector<rt::Ref<QXRVAssetModel>> selectedModels;
};
