#include "platform/ui/UILabel.h"

#include <gtest/gtest.h>

#include "platform/ui/UIImageView.h"

TEST(UILabel, DefaultsAndNullResets) {
  auto label = rt::make<UILabel>();
  EXPECT_EQ(label->font()->pointSize(), 17);
  EXPECT_TRUE(label->textColor()->isEqual(UIColor::blackColor().get()));
  EXPECT_EQ(label->numberOfLines(), 1);
  EXPECT_EQ(label->lineBreakMode(), NSLineBreakByTruncatingTail);
  EXPECT_EQ(label->textAlignment(), NSTextAlignmentNatural);
  EXPECT_FALSE(label->isUserInteractionEnabled());
  label->setFont(UIFont::boldSystemFontOfSize(9));
  label->setFont(nullptr);
  EXPECT_EQ(label->font()->pointSize(), 17);
  label->setTextColor(nullptr);
  EXPECT_TRUE(label->textColor()->isEqual(UIColor::blackColor().get()));
  label->setNumberOfLines(-3);
  EXPECT_EQ(label->numberOfLines(), 0);
  EXPECT_TRUE(rt::isKindOf<UIView>(rt::getClass("UILabel")->allocInstance().get()));
}

TEST(UILabel, SizeThatFitsMeasuresTheText) {
  auto label = rt::make<UILabel>();
  EXPECT_EQ(label->sizeThatFits({100, 100}), (CGSize{0, 0}));

  label->setFont(UIFont::systemFontOfSize(14));
  label->setText("A fairly long line of label text to wrap");
  const CGSize one = label->sizeThatFits({60, 0});
  EXPECT_EQ(one.width, std::ceil(label->font()->sizeWithText(label->text()).width))
      << "one line ignores the width";
  EXPECT_EQ(one.height, std::ceil(label->font()->lineHeight()));

  label->setNumberOfLines(0);
  const CGSize wrapped = label->sizeThatFits({80, 0});
  EXPECT_LE(wrapped.width, 80);
  EXPECT_GE(wrapped.height, 3 * std::floor(label->font()->lineHeight()));
  EXPECT_EQ(label->sizeThatFits({0, 0}), one) << "no width, no wrapping";

  label->setNumberOfLines(2);
  EXPECT_LT(label->sizeThatFits({80, 0}).height, wrapped.height);

  label->setFrame(CGRectMake(5, 6, 80, 10));
  label->sizeToFit();
  EXPECT_EQ(label->frame().origin, (CGPoint{5, 6}));
  EXPECT_EQ(label->frame().size, label->sizeThatFits({80, 10}));
}

TEST(UIImageView, SizesAndContentModes) {
  auto image = UIImage::imageWithBitmap(vor::RGBABitmap(30, 20), 2);  // 15 × 10 points
  auto view = rt::make<UIImageView>(image);
  EXPECT_EQ(view->frame(), CGRectMake(0, 0, 15, 10));
  EXPECT_FALSE(view->isUserInteractionEnabled());
  EXPECT_EQ(rt::make<UIImageView>()->sizeThatFits({50, 50}), (CGSize{0, 0}));

  const CGRect bounds = CGRectMake(0, 0, 100, 50);
  const CGSize content{20, 20};
  struct Case {
    UIViewContentMode mode;
    CGRect want;
  };
  const Case cases[] = {
      {UIViewContentModeScaleToFill, bounds},
      {UIViewContentModeScaleAspectFit, CGRectMake(25, 0, 50, 50)},
      {UIViewContentModeScaleAspectFill, CGRectMake(0, -25, 100, 100)},
      {UIViewContentModeCenter, CGRectMake(40, 15, 20, 20)},
      {UIViewContentModeTop, CGRectMake(40, 0, 20, 20)},
      {UIViewContentModeBottom, CGRectMake(40, 30, 20, 20)},
      {UIViewContentModeLeft, CGRectMake(0, 15, 20, 20)},
      {UIViewContentModeRight, CGRectMake(80, 15, 20, 20)},
      {UIViewContentModeTopLeft, CGRectMake(0, 0, 20, 20)},
      {UIViewContentModeTopRight, CGRectMake(80, 0, 20, 20)},
      {UIViewContentModeBottomLeft, CGRectMake(0, 30, 20, 20)},
      {UIViewContentModeBottomRight, CGRectMake(80, 30, 20, 20)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vor::rectForContentMode(c.mode, content, bounds), c.want) << c.mode;
  }
  EXPECT_EQ(vor::rectForContentMode(UIViewContentModeCenter, {0, 5}, bounds), bounds);
}
