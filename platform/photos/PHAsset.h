// The photo library's assets and albums.
//
// An asset's data lives in a file of the simulated library's store (files, not
// contents); its kind says what the data is: a JPEG, HEIC or PNG photo, a GIF, or a
// video (a file, or an edited video delivered as a composition). An asset whose
// original is only in iCloud has no local data until a request with network access
// downloads it (PHImageManager.h).
//
// Threads: an asset's identity and size never change; its local/cloud state is read
// and changed under the library's lock, so every method may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

enum PHAssetMediaType : int64_t {
  PHAssetMediaTypeUnknown = 0,
  PHAssetMediaTypeImage = 1,
  PHAssetMediaTypeVideo = 2,
  PHAssetMediaTypeAudio = 3,
};

enum PHAssetCollectionType : int64_t {
  PHAssetCollectionTypeAlbum = 1,
  PHAssetCollectionTypeSmartAlbum = 2,
};

// What a simulated iCloud download does: progress steps (0–1, reported in order), then
// success or failure with `errorCode` (an NSCocoaErrorDomain-like code of the library).
struct PHCloudScript {
  std::vector<double> progress = {0.5, 1.0};
  bool fail = false;
  long errorCode = 81;  // the library's "network unavailable"
};

class PHAsset : public rt::Object {
  RT_DECLARE(PHAsset)

  enum class Kind { JPEG, HEIC, PNG, GIF, Video, EditedVideo };

  PHAsset(std::string localIdentifier, Kind kind, std::string filename, std::string dataPath, int width, int height,
          double duration, double creationDate);

  const std::string& localIdentifier() const { return id_; }
  Kind kind() const { return kind_; }
  PHAssetMediaType mediaType() const;
  // The library's "filename" value: the original's name ("IMG_0001.HEIC").
  const std::string& filename() const { return filename_; }
  // Uniform type of the original ("public.jpeg", "public.heic", "com.compuserve.gif",
  // "public.png", "com.apple.quicktime-movie", "public.mpeg-4").
  std::string uniformTypeIdentifier() const;
  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  double duration() const { return duration_; }      // seconds; 0 for photos
  double creationDate() const { return created_; }   // seconds since 1970
  // Where the original is kept once local.
  const std::string& dataPath() const { return path_; }

  // iCloud: the original is only in the cloud until a download succeeds.
  bool isCloudOnly() const;
  PHCloudScript cloudScript() const;
  void setCloudOnly(bool cloudOnly, PHCloudScript script = {});

 private:
  std::string id_;
  Kind kind_;
  std::string filename_;
  std::string path_;
  int width_, height_;
  double duration_, created_;
  mutable std::atomic<bool> cloudOnly_{false};
  PHCloudScript script_;
};

class PHAssetCollection : public rt::Object {
  RT_DECLARE(PHAssetCollection)
  PHAssetCollection(std::string localIdentifier, std::string title, PHAssetCollectionType type)
      : id_(std::move(localIdentifier)), title_(std::move(title)), type_(type) {}
  const std::string& localIdentifier() const { return id_; }
  const std::string& localizedTitle() const { return title_; }
  PHAssetCollectionType assetCollectionType() const { return type_; }

 private:
  std::string id_;
  std::string title_;
  PHAssetCollectionType type_;
};
