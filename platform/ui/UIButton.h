// A button: a title, a title colour, an image and a background image per control state,
// shown by a title label and an image view side by side, centred.
//
// The shown values follow the state: the value set for the exact state, else the one
// for normal. Unset title colours are white for a custom button; a system button uses
// its tint colour, and grey while disabled.
//
// Threads: main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

enum UIButtonType : int64_t {
  UIButtonTypeCustom = 0,
  UIButtonTypeSystem = 1,
  UIButtonTypeDetailDisclosure = 2,
  UIButtonTypeInfoLight = 3,
  UIButtonTypeInfoDark = 4,
  UIButtonTypeContactAdd = 5,
  UIButtonTypeClose = 7,
};

class UIButton : public UIControl {
  RT_DECLARE(UIButton)

  // A custom button.
  UIButton();
  explicit UIButton(CGRect frame);
  ~UIButton() override;
  static rt::Ref<UIButton> buttonWithType(UIButtonType type);

  UIButtonType buttonType() const { return type_; }

  void setTitle(std::optional<std::string> title, UIControlState state);
  std::optional<std::string> titleForState(UIControlState state) const;
  void setTitleColor(rt::Ref<UIColor> color, UIControlState state);
  rt::Ref<UIColor> titleColorForState(UIControlState state) const;
  void setImage(rt::Ref<UIImage> image, UIControlState state);
  rt::Ref<UIImage> imageForState(UIControlState state) const;
  void setBackgroundImage(rt::Ref<UIImage> image, UIControlState state);
  rt::Ref<UIImage> backgroundImageForState(UIControlState state) const;

  std::optional<std::string> currentTitle() const { return titleForState(state()); }
  rt::Ref<UIColor> currentTitleColor() const { return titleColorForState(state()); }
  rt::Ref<UIImage> currentImage() const { return imageForState(state()); }
  rt::Ref<UIImage> currentBackgroundImage() const { return backgroundImageForState(state()); }

  // The views that show the current title and image (the label's font is the one to
  // change for the title's font).
  const rt::Ref<UILabel>& titleLabel() const { return titleLabel_; }
  const rt::Ref<UIImageView>& imageView() const { return imageView_; }

  void setEnabled(bool enabled) override;
  void setSelected(bool selected) override;
  void setHighlighted(bool highlighted) override;
  void setTintColor(rt::Ref<UIColor> color) override;

  // The image and the title side by side.
  CGSize sizeThatFits(CGSize size) const override;
  void layoutSubviews() override;

 private:
  template <class T>
  static T lookup(const std::map<UIControlState, T>& values, UIControlState state);
  // Shows the values of the current state.
  void refresh();

  UIButtonType type_ = UIButtonTypeCustom;
  std::map<UIControlState, std::optional<std::string>> titles_;
  std::map<UIControlState, rt::Ref<UIColor>> titleColors_;
  std::map<UIControlState, rt::Ref<UIImage>> images_;
  std::map<UIControlState, rt::Ref<UIImage>> backgroundImages_;
  rt::Ref<UILabel> titleLabel_;
  rt::Ref<UIImageView> imageView_;
};
