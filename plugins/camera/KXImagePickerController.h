// The camera's picker: the platform camera picker with the capture's callback id and
// target file. It refuses autorotation (its orientations are the shell's portrait-only
// answer for navigation controllers), and ignores layout ends and memory warnings.
//
// Threads: made and shown on the main thread; `callbackId` and `saveFileName` are
// locked, since the capture's background work reads them.
#pragma once

#include <mutex>
#include <string>

#include "platform/media/UIImagePickerController.h"
#include "platform/ui/UIPopoverController.h"

class KXImagePickerController : public UIImagePickerController {
  RT_DECLARE(KXImagePickerController)

 public:

  std::string callbackId() const;
  void setCallbackId(std::string id);
  // The absolute path of the file the capture becomes.
  std::string saveFileName() const;
  void setSaveFileName(std::string path);

  bool popoverSupported = false;
  // The popover showing the picker (main thread).
  rt::Ref<UIPopoverController> popoverController;
  bool animated = true;

  bool shouldAutorotate() const override { return false; }
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation) const override { return false; }
  void viewDidLayoutSubviews() override {}
  void didReceiveMemoryWarning() override {}

 private:
  mutable std::mutex m_;
  std::string callbackId_;
  std::string saveFileName_;
};
