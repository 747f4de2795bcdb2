/*
 * Shows the main screen's brightness as a row of marks. The constructor builds the view with the
 * current brightness and then subscribes to the screen's change notification; each notification
 * makes the overlay appear and sets the number of marks.
 */
#include "plugins/video/H5VideoBrightnessView.h"

#include <algorithm>

#include "platform/ui/UIScreen.h"

RT_DEFINE(H5VideoBrightnessView, H5VideoLevelView)

H5VideoBrightnessView* H5VideoBrightnessView::sharedView() {
  // Built once, also under concurrent first calls; lives as long as the process.
  static H5VideoBrightnessView* const shared = makeShared([] { return rt::make<H5VideoBrightnessView>(); });
  return shared;
}

H5VideoBrightnessView* H5VideoBrightnessView::nativePageSharedView() {
  static H5VideoBrightnessView* const shared = makeShared([] { return rt::make<H5VideoBrightnessView>(); });
  return shared;
}

H5VideoBrightnessView::H5VideoBrightnessView() {
  build("QXKXVideo.bundle/control_brightness", "control_brightness", "Brightness",
        UIScreen::mainScreen()->brightness());
  observation_ = vor::NotificationCenter::defaultCenter().addObserver(
      this, UIScreenBrightnessDidChangeNotification, nullptr, [this](const vor::Notification&) {
        appearSoundView();
        updateLongView(UIScreen::mainScreen()->brightness());
      });
}

H5VideoBrightnessView::~H5VideoBrightnessView() {
  // The callback captures `this`, so it must not outlive the view.
  vor::NotificationCenter::defaultCenter().removeObserver(observation_);
}

void H5VideoBrightnessView::updateLongView(double level) {
  // A level of 0.5 gives 7.5 steps, truncated to 7, plus one: 8 marks. The cap at kMarks - 1 keeps
  // levels above 1 at the full row, and NaN fails the comparison below, so it is never converted
  // to an integer.
  const double steps = level / 0.06666666666666667;
  // NaN and negative levels still show the first mark.
  size_t shown = steps >= 0 ? static_cast<size_t>(std::min(steps, static_cast<double>(kMarks - 1))) + 1 : 1;
  setMarksShown(shown);
}
