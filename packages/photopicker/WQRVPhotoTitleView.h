// The album title capsule in the grid page's navigation bar: the album's name and an
// arrow (down while the album list is closed, up while it is open); a tap calls
// `tapCallback`. Its width is the name's measured width + 54 (text inset and arrow),
// never wider than the screen less 46; an empty name leaves only the arrow, at x 20.
//
// Style: 0 closed (arrow down), 1 open (arrow up), 2 a plain text title (larger text,
// the arrow kept as it was).
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class WQRVPhotoTitleView : public UIView {
  RT_DECLARE(WQRVPhotoTitleView)

 public:
  static constexpr double kHeight = 30;
  static constexpr double kTextInset = 12;
  static constexpr double kArrowSide = 16;

  explicit WQRVPhotoTitleView(CGRect frame = {});

  void updateTitleView(const std::string& title, int64_t style);
  void tapTitleView();
  std::function<void()> tapCallback;

  const rt::Ref<UILabel>& titleLabel() const { return label_; }
  const rt::Ref<UIImageView>& arrowView() const { return arrow_; }
  int64_t style() const { return style_; }

 private:
  void addTitleViewSubViews();

  rt::Ref<UILabel> label_;
  rt::Ref<UIImageView> arrow_;
  int64_t style_ = 0;
};

// The last cell of the grid under limited access: a 24x24 add icon centred in it; its
// tap opens the system's limited-library picker.
class QXRVAddCollectionViewCell : public UIView {
  RT_DECLARE(QXRVAddCollectionViewCell)

 public:
  QXRVAddCollectionViewCell();
  void layoutSubviews() override;
  const rt::Ref<UIImageView>& iconView() const { return icon_; }

 private:
  rt::Ref<UIImageView> icon_;
};
