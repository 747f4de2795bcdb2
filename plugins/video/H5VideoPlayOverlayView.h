// The overlay over the picture: either the seek bubble (target position / total while
// the user drags to seek) or the repeat view (a replay button with the total under
// it, after a video that does not loop has ended). Both share the overlay's
// visibility: hiding one hides the overlay, and so the other.
//
// The bubble is sized once, from its first text (fitted size + 20 each way); later,
// longer texts are clipped to that size. The repeat caption keeps its first text.
//
// The delegate (weak) hears `onClickRepeatPlay` when the replay button is tapped.
// Threads: main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class H5VideoPlayOverlayDelegate {
 public:
  virtual ~H5VideoPlayOverlayDelegate() = default;
  virtual void onClickRepeatPlay() = 0;
};

class H5VideoPlayOverlayView : public UIView {
  RT_DECLARE(H5VideoPlayOverlayView)

  H5VideoPlayOverlayView() : H5VideoPlayOverlayView(CGRect{}) {}
  explicit H5VideoPlayOverlayView(CGRect frame);

  // A runtime object that also derives from H5VideoPlayOverlayDelegate is told of taps.
  void setDelegate(rt::Object* delegate) { delegate_ = delegate; }
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r) { cornerRadius_ = r; }

  void initProgressViewWithText(const std::string& text);
  void updateProgress(const std::string& text);
  void hideProgressView();
  void initRepeatViewWithText(const std::string& text);
  void hideRepeatView();
  void clickPlayButton();

  UILabel* infoLabel() const { return infoLabel_.get(); }
  UIButton* playButton() const { return playButton_.get(); }
  UILabel* playDuration() const { return playDuration_.get(); }

  void layoutSubviews() override;

 private:
  rt::WeakRef<rt::Object> delegate_;
  rt::Ref<UILabel> infoLabel_;
  rt::Ref<UIButton> playButton_;
  rt::Ref<UILabel> playDuration_;
  double cornerRadius_ = 4;
};
