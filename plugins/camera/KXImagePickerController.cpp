/*
 * Guards the callback id and file path with one mutex. Getters return copies, and each call locks
 * separately, so reading both is not one atomic step.
 */
#include "plugins/camera/KXImagePickerController.h"

RT_DEFINE(KXImagePickerController, UIImagePickerController)

std::string KXImagePickerController::callbackId() const {
  std::lock_guard g(m_);
  return callbackId_;
}

void KXImagePickerController::setCallbackId(std::string id) {
  std::lock_guard g(m_);
  callbackId_ = std::move(id);
}

std::string KXImagePickerController::saveFileName() const {
  std::lock_guard g(m_);
  return saveFileName_;
}

void KXImagePickerController::setSaveFileName(std::string path) {
  std::lock_guard g(m_);
  saveFileName_ = std::move(path);
}
