/*
 * Builds an asset model from an asset, its kind and its time text; the other fields keep their
 * defaults, so it starts unselected and unedited.
 */
#include "packages/picker/QXRVAssetModel.h"

RT_DEFINE(QXRVAssetModel, rt::Object)
RT_DEFINE(QXRVAlbumModel, rt::Object)

rt::Ref<QXRVAssetModel> QXRVAssetModel::modelWithAsset(rt::Ref<PHAsset> asset, QXRVAssetModelMediaType type,
                                                       std::string timeLength) {
  auto m = rt::make<QXRVAssetModel>();
  m->asset = std::move(asset);
  m->type = type;
  m->timeLength = std::move(timeLength);
  return m;
}
