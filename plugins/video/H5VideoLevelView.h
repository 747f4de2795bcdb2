// What the volume and brightness overlays share: a 155 × 155 rounded square over a
// light toolbar background with an icon, a title and a bar of 16 level marks, shown
// at full opacity by a change and faded out at once over 0.8 s.
//
// Showing and fading follow the model values: `appearSoundView` acts only at alpha
// exactly 0 and `disAppearSoundView` only at exactly 1, and the fade sets the model
// alpha to 0 at once. So every change shows the overlay again and restarts the fade,
// also one made while a fade runs. `isFading` tells whether a fade started by the
// latest change is still running (what the user sees as the overlay on screen).
//
// Threads: main thread, like all views; the subclasses' shared instances are created
// once even when first asked for from two threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class H5VideoLevelView : public UIView {
  RT_DECLARE(H5VideoLevelView)

  static constexpr double kSide = 155;
  static constexpr double kFadeDuration = 0.8;
  static constexpr size_t kMarks = 16;

  UIImageView* backImage() const { return backImage_.get(); }
  UILabel* title() const { return title_.get(); }
  UIView* longView() const { return longView_.get(); }
  const std::vector<rt::Ref<UIImageView>>& tipArray() const { return tipArray_; }
  // How many marks show, from the left.
  size_t shownMarks() const;

  void appearSoundView();
  void disAppearSoundView();
  bool isFading() const { return fading_; }

  void layoutSubviews() override;

 protected:
  H5VideoLevelView();
  // `init`: the layout, the marks for `level`, transparent.
  void build(const char* icon, const char* iconFallback, const std::string& titleKey, double level);
  // Shows and hides the marks for the level.
  virtual void updateLongView(double level) = 0;
  void setMarksShown(size_t shown);
  // A shared instance, for a function-local static: `make` runs on whichever thread asks
  // first (no other can reach the view yet, so it may be set up there); kept for the
  // process.
  template <class Make>
  static auto makeShared(Make&& make) {
    vor::ScopedUnsharedBuild building;
    auto view = make();
    view->retain();
    return view.get();
  }

 private:
  void createTips(double level);

  rt::Ref<UIImageView> backImage_;
  rt::Ref<UILabel> title_;
  rt::Ref<UIView> longView_;
  std::vector<rt::Ref<UIImageView>> tipArray_;
  bool fading_ = false;
  uint64_t fadeGeneration_ = 0;
};
