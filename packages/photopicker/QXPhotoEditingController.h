// The preview page's editor: the media editor's photo page (draw, text, mosaic and crop)
// shown full screen over the picker: the picker's bar hides while it shows and comes
// back when it leaves, and the status bar stays hidden.
//
// Threads: main thread only.
#pragma once

#include "packages/editor/JWPhotoEditingController.h"

class QXPhotoEditingController : public JWPhotoEditingController {
  RT_DECLARE(QXPhotoEditingController)

 public:
  // The preview page's tools.
  static constexpr int64_t kPreviewOperations = kDraw | kText | kMosaic | kCrop;

  QXPhotoEditingController() { operationType = kPreviewOperations; }

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool prefersStatusBarHidden() const override { return true; }
};
