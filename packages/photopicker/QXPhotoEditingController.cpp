/*
 * Hides the navigation bar on appearing and restores it on disappearing, each time after the base
 * class has run and without animation; outside a navigation controller both steps are skipped.
 */
#include "packages/photopicker/QXPhotoEditingController.h"

#include "platform/ui/UINavigationController.h"

RT_DEFINE(QXPhotoEditingController, JWPhotoEditingController)

void QXPhotoEditingController::viewWillAppear(bool animated) {
  JWPhotoEditingController::viewWillAppear(animated);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
}

void QXPhotoEditingController::viewWillDisappear(bool animated) {
  JWPhotoEditingController::viewWillDisappear(animated);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(false, false);
}
