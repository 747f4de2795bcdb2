// The options of a gallery pick: the shared media options and what only a pick needs.
//
// `optionWithJSON` gives the gallery's defaults (images only, editable, resize, JPEG
// quality 80, both sizes offered) and then parses; a value that is not an object
// leaves them untouched, without a save path and with a maximum of 0.
//
// Threads: as KXBaseOption. The multiple-pick rule asks the file system whether the
// save path names a file (through the active application's sandbox).
#pragma once

#include <string>
#include <vector>

#include "packages/photopicker/KXBaseOption.h"
#include "runtime/Ref.h"

class KXGalleryOption : public KXBaseOption {
  RT_DECLARE(KXGalleryOption)

  // 0 images and videos, 1 images only, 2 videos only.
  enum Filter : int64_t { kFilterAll = 0, kFilterImage = 1, kFilterVideo = 2 };

  KXGalleryOption();

  static rt::Ref<KXGalleryOption> optionWithJSON(const vor::Json& options, CGRect staffRect);
  void parse(const vor::Json& options, CGRect staffRect) override;

  int64_t filters = kFilterImage;
  bool multiple = false;
  int64_t maximum = 0;
  std::string onmaxedCBId;
  std::vector<std::string> selected;
  bool permissionAlert = false;
  std::optional<std::string> confirmText;
  bool editable = true;
};
