/*
 * Fills the host's view with one picker's view at a time; a null picker leaves the host empty.
 */
#include "plugins/camera/KXEmptyBlackViewController.h"

#include "platform/media/UIImagePickerController.h"

RT_DEFINE(KXEmptyBlackViewController, UINavigationController)

void KXEmptyBlackViewController::addImagePicker(UIImagePickerController* picker) {
  rt::Ref<UIView> own = view();
  // Walks its own copy of the list, so removals cannot disturb the loop.
  for (auto sub : std::vector<rt::Ref<UIView>>(own->subviews())) sub->removeFromSuperview();
  if (!picker) return;
  rt::Ref<UIView> shown = picker->view();
  shown->setFrame(own->bounds());
  own->addSubview(shown.get());
}
