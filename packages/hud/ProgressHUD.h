// ProgressHUD: the platform's busy indicator, a ring with a gap that turns while it
// animates, on a rounded square of its background colour.
//
// As a view: `startAnimating` shows it and turns the ring (a repeating timer on the main
// run loop, so tests drive it with the virtual clock); `stopAnimating` stops the timer
// and, while `hidesWhenStopped` (the default), hides the view.
//
// As the application's one indicator (the class-level calls): `show` puts the shared
// indicator into the container view (the key window when none is set), centred and at
// least `minimumSize`, and animates it; showing it again elsewhere moves it there;
// `dismiss`, from whoever calls it, stops it and takes it out of its container. The look
// set at class level applies to the shared indicator at the next `show`.
//
// Threads: main thread only (views and the main run loop's timer).
#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIView.h"
#include "runtime/Ref.h"

class ProgressHUD : public UIView {
  RT_DECLARE(ProgressHUD)

  // One turn of the ring takes this long, in this many steps.
  static constexpr double kTurnSeconds = 1.0;
  static constexpr int kStepsPerTurn = 12;

  explicit ProgressHUD(CGRect frame = CGRect{});
  ~ProgressHUD() override;

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const noexcept { return timer_ != 0; }
  bool hidesWhenStopped() const noexcept { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);

  double ringThickness() const noexcept { return ringThickness_; }
  void setRingThickness(double thickness);
  // The ring's colour (the background colour is the view's own).
  const rt::Ref<UIColor>& foregroundColor() const { return foregroundColor_; }
  void setForegroundColor(rt::Ref<UIColor> color);
  // Where the ring's gap starts, in steps of one turn (advances once per timer step).
  int step() const noexcept { return step_; }

  void drawRect(CGRect rect) override;

  // --- the application's one indicator --------------------------------------------
  static ProgressHUD* sharedView();
  // Weakly held; null returns to the key window.
  static void setContainerView(UIView* container);
  static void setMinimumSize(CGSize size);
  static void setDefaultRingThickness(double thickness);
  static void setDefaultBackgroundColor(rt::Ref<UIColor> color);
  static void setDefaultForegroundColor(rt::Ref<UIColor> color);
  static void show();
  static void dismiss();
  static bool isVisible();
  // Back to the default look, no container and no shared view (tests).
  static void resetForTesting();

 private:
  void tick();

  bool hidesWhenStopped_ = true;
  double ringThickness_ = 2;
  rt::Ref<UIColor> foregroundColor_;
  int step_ = 0;
  vor::WorkId timer_ = 0;
};
