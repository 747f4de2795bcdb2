// The root view controller: its view is the core's page container. It owns the status
// bar, full-screen and home-indicator state that the core changes through its delegate
// (forwarded by AppDelegate), reports rotations to the core as event 11 and memory
// warnings as event 10.
//
// The status bar is hidden exactly when full screen is on or it is hidden for another
// reason (an explicit request, or landscape on a phone).
//
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "platform/ui/UIViewController.h"

class ViewController : public UIViewController {
  RT_DECLARE(ViewController)

  ViewController() = default;

  // The platform's `init` with this controller's steps; returns itself.
  ViewController* init();

  void viewDidLoad() override;
  bool prefersStatusBarHidden() const override;
  UIStatusBarStyle preferredStatusBarStyle() const override;
  UIStatusBarAnimation preferredStatusBarUpdateAnimation() const override;
  bool prefersHomeIndicatorAutoHidden() const override;
  bool shouldAutorotate() const override;
  UIInterfaceOrientationMask supportedInterfaceOrientations() const override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) const override;
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation, double duration) override;
  void didReceiveMemoryWarning() override;

  // The core's delegate calls.
  bool getStatusBarHidden();
  void setStatusBarHidden(bool hidden);
  int64_t getStatusBarStyle();
  void setStatusBarStyle(int64_t style);
  void wantsFullScreen(bool fullScreen);
  void setHomeIndicatorAutoHidden(bool hidden);

  // Applies a hidden state to the application's status bar.
  void qx_setStatusBarHidden(bool hidden);

  bool showLoadingView() const { return showLoadingView_; }
  void setShowLoadingView(bool show) { showLoadingView_ = show; }
  bool statusBarHiddenNotBecauseOfFullScreen() const { return hiddenNotFullScreen_; }
  void setStatusBarHiddenNotBecauseOfFullScreen(bool hidden) { hiddenNotFullScreen_ = hidden; }
  bool qx_homeIndicatorAutoHidden() const { return homeIndicatorAutoHidden_; }
  bool automaticallyAdjustsScrollViewInsets() const { return adjustsScrollViewInsets_; }

  bool isFullScreenForTesting() const { return isFullScreen_; }

 private:
  bool isFullScreen_ = false;
  int64_t statusBarStyle_ = 0;
  bool showLoadingView_ = false;
  bool hiddenNotFullScreen_ = false;
  bool homeIndicatorAutoHidden_ = false;
  bool adjustsScrollViewInsets_ = true;
};
