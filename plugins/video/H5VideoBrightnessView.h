// The brightness overlay, one for the whole application: it follows the main screen's
// brightness (every set, also one that keeps the value), showing itself and the marks
// whose index is at most brightness / (1/15), truncated: at least the first mark, all
// 16 at 1. It only reflects the brightness; the player sets it on the screen.
//
// Threads: main thread; `sharedView` may be first called from any thread.
#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "plugins/video/H5VideoLevelView.h"

class H5VideoBrightnessView : public H5VideoLevelView {
  RT_DECLARE(H5VideoBrightnessView)

  static H5VideoBrightnessView* sharedView();
  // The native-page player's own shared overlay, never the web-page one.
  static H5VideoBrightnessView* nativePageSharedView();

  // `init`: observes the screen until it goes; tests make their own.
  H5VideoBrightnessView();
  ~H5VideoBrightnessView() override;

 protected:
  void updateLongView(double level) override;

 private:
  vor::NotificationCenter::Token observation_ = 0;
};
