// The crop-to-size editor page: the media editor's photo page opened straight into its
// crop tool, with one fixed ratio (the option's crop width:height reduced), the pixel
// size of the crop shown while the user adjusts it (when the option does not resize),
// quarter turns of the photo itself, and the result handed to the crop callbacks of the
// picker manager (QXRVImageManager+QXYon.h), to whoever opened the page.
//
// How to open one (main thread): put the option on the manager, set its three crop
// callbacks and its `originalEditImage` (the photo), make the page with `editImage`,
// `operationType` 32, `option` and `delegate`, and push it without animation.
//
// The page never closes itself in crop mode; the opener closes it from a callback:
//   success (the cropped photo)  on a global queue, once: the callback is taken off
//                                the manager before it is called;
//   fail (domain "yon.crop.error", code -1, empty user info)  on the main thread when
//                                there is no edit, else on that global queue; taken off
//                                the same way;
//   cancel (the page)            on the main thread; stays set.
// Without a crop size (width or height 0) the page is the plain editor, navigation bar
// and ratio button included.
//
// The views' crop-mode behaviour (the pixel-size label, crop-mode turns, reset always
// offered) follows the manager's option; this file installs it for every editor.
//
// Threads: main thread only, but for the callbacks above.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "packages/photopicker/KXBaseOption.h"
#include "packages/editor/JWPhotoEditingController.h"

class QXPhotoSizeEditController : public JWPhotoEditingController {
  RT_DECLARE(QXPhotoSizeEditController)

 public:
  inline static const char* kCropErrorDomain = "yon.crop.error";

  QXPhotoSizeEditController() = default;

  rt::Ref<KXBaseOption> option;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool prefersStatusBarHidden() const override { return true; }

  bool clipToolbarCanAspectRatio() override;
  void clipToolbarDidCancel() override;
  void clipToolbarDidFinish() override;
  void clipToolbarDidReset() override;
  void configCustomNaviBar() override;

  // The image in the editing view, the clipping view reset, the crop tool opened again.
  void refreshViewController(rt::Ref<UIImage> image);

  // "JWME_localizedStringForKey:value:": the user text for the key (the value is not used).
  static std::string JWME_localizedStringForKey(const std::string& key, const std::string& value = {});

  // The label's W × H made to match the fixed ratio aw:ah (64-bit; a ratio term of 0
  // leaves them).
  static std::pair<int64_t, int64_t> fixedRatioPixels(int64_t width, int64_t height, int64_t aw, int64_t ah);

 private:
  bool cropMode() const { return option && option->isCropMode(); }
};
