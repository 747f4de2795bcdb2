// The host of a crop-to-size capture: a navigation controller shown full screen whose
// view shows only the camera picker's view (the picker is not made a child), and onto
// which nothing else is put; the camera is replaced inside it after a crop cancel.
//
// Threads: main thread only.
#pragma once

#include "platform/ui/UINavigationController.h"

class UIImagePickerController;

class KXEmptyBlackViewController : public UINavigationController {
  RT_DECLARE(KXEmptyBlackViewController)

 public:
  KXEmptyBlackViewController() = default;

  // Removes every subview of the host's view, then shows the picker's view alone.
  void addImagePicker(UIImagePickerController* picker);
};
