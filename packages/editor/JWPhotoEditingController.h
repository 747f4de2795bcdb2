// The editor's photo page: the editing view, a navigation bar the host may configure,
// the bottom edit toolbar and the crop tool with its toolbar.
//
// The page offers the tools of `operationType` (draw 1, sticker 2, text 4, mosaic 8,
// filter 16, crop 32); this stand-in models the crop tool only, which is what its hosts
// extend. The clip toolbar's buttons call the page's handlers, which a host page may
// override; the package's own cancel and finish leave the crop tool, its reset forgets
// the edit.
//
// While its crop tool is open the page is the simulated user's dialog of kind
// "cropEditor", whose buttons are the clip toolbar's: 0 cancel, 1 rotate clockwise,
// 2 reset, 3 confirm. A page that offers more than the crop tool is, while its edit
// toolbar shows, the dialog "photoEditor": 0 cancel, 1 the crop tool, 2 done. Done
// gives the delegate the edited image (null when nothing was edited); cancel tells it so.
//
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "packages/editor/JWClipToolbar.h"
#include "packages/editor/JWEditingView.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UIViewController.h"

class JWPhotoEditingController;

// The page's delegate ("jw_PhotoEditingController:didFinishPhotoEdit:" and
// "jw_PhotoEditingControllerDidCancel:").
class JWPhotoEditingControllerDelegate {
 public:
  virtual ~JWPhotoEditingControllerDelegate() = default;
  virtual void photoEditingControllerDidFinishPhotoEdit(JWPhotoEditingController* editor, rt::Ref<UIImage> edited) = 0;
  virtual void photoEditingControllerDidCancel(JWPhotoEditingController* editor) = 0;
};

class JWPhotoEditingController : public UIViewController, public vor::SimulatedDialog {
  RT_DECLARE(JWPhotoEditingController)

 public:
  enum Operation : int64_t { kDraw = 1, kSticker = 2, kText = 4, kMosaic = 8, kFilter = 16, kCrop = 32 };

  JWPhotoEditingController() = default;
  ~JWPhotoEditingController() override;

  rt::Ref<UIImage> editImage;
  int64_t operationType = kDraw | kText | kMosaic | kCrop;
  rt::WeakRef<rt::Object> delegate;
  // Height of the page's navigation bar.
  double naviHeight = 64;

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  JWEditingView* editingView() const { return editingView_.get(); }
  JWClipToolbar* clipToolbar() const { return clipToolbar_.get(); }
  UIView* editToolbar() const { return editToolbar_.get(); }
  UIView* naviBar() const { return naviBar_.get(); }
  void setNaviBar(rt::Ref<UIView> bar) { naviBar_ = std::move(bar); }
  // Shows the crop tool: the clip toolbar instead of the edit toolbar, clipping on.
  void showClipMenu(bool animated);
  void hideClipMenu();
  // The edit toolbar's done and cancel: the delegate hears the result.
  void finishEditing();
  void cancelEditing();

  // The clip toolbar's handlers ("jw_clipToolbar...:").
  virtual bool clipToolbarCanAspectRatio() { return (operationType & kCrop) != 0; }
  virtual void clipToolbarDidCancel();
  virtual void clipToolbarDidFinish();
  virtual void clipToolbarDidReset();
  // Builds the navigation bar (the package builds none of its own).
  virtual void configCustomNaviBar() {}

  // vor::SimulatedDialog
  std::string simulatedKind() const override { return isClipping() ? "cropEditor" : "photoEditor"; }
  std::vector<std::string> simulatedButtonTitles() const override;
  vor::Result<void> simulateTap(int64_t index) override;
  vor::Result<void> simulateCancel() override { return simulateTap(0); }
  // From done until the editor leaves the screen: lines wait for it to go.
  bool simulatedAnswered() const override { return answered_; }

 protected:
  // The user's answer is given (a crop confirmed or given up): the editor is no longer
  // the user's to answer, and the next line waits for what comes after it.
  void userAnswered();

 private:
  bool isClipping() const { return clipToolbar_ && !clipToolbar_->isHidden(); }
  // Pages with tools besides the crop tool have an edit toolbar to come back to.
  bool offersEditToolbar() const { return operationType != kCrop; }
  JWPhotoEditingControllerDelegate* editingDelegate() const;

  rt::Ref<JWEditingView> editingView_;
  rt::Ref<JWClipToolbar> clipToolbar_;
  rt::Ref<UIView> editToolbar_;
  rt::Ref<UIView> naviBar_;
  bool answered_ = false;
};
