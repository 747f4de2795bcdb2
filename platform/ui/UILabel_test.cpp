/*
 * Checks the defaults, the handling of null and negative settings, and how the fitted size reacts
 * to line count and width. Expected sizes are taken from the font itself, not from fixed glyph
 * measurements.
 */
#include "platform/ui/UILabel.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(UILabel, DefaultsAndNullResets) {
  auto label = rt::make<UILabel>();
  EXPECT_EQ(label->font()->pointSize(), 17);
  EXPECT_TRUE(label->textColor()->isEqual(UIColor::blackColor().get()));
  EXPECT_EQ(label->numberOfLines(), 1);
  EXPECT_EQ(label->lineBreakMode(), NSLineBreakByTruncatingTail);
  EXPECT_EQ(label->textAlignment(), NSTextAlignmentNatural);
  EXPECT_FALSE(label->isUserInteractionEnabled());
  // Moves away from the default first, so the 17 read after the null shows a real reset.
  label->setFont(UIFont::boldSystemFontOfSize(9));
  label->setFont(nullptr);
  EXPECT_EQ(label->font()->pointSize(), 17);
  label->setTextColor(nullptr);
  EXPECT_TRUE(label->textColor()->isEqual(UIColor::blackColor().get()));
  label->setNumberOfLines(-3);
  EXPECT_EQ(label->numberOfLines(), 0);
  // Creating the label by name checks that the class is registered and descends from UIView.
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
  // The text must take at least three lines at this width, which is what makes the two-line limit
  // below give a smaller height.
  EXPECT_GE(wrapped.height, 3 * std::floor(label->font()->lineHeight()));
  EXPECT_EQ(label->sizeThatFits({0, 0}), one) << "no width, no wrapping";

  label->setNumberOfLines(2);
  EXPECT_LT(label->sizeThatFits({80, 0}).height, wrapped.height);

  label->setFrame(CGRectMake(5, 6, 80, 10));
  label->sizeToFit();
  EXPECT_EQ(label->frame().origin, (CGPoint{5, 6}));
  // The 10 in the height has no effect, since sizeThatFits reads just the width.
  EXPECT_EQ(label->frame().size, label->sizeThatFits({80, 10}));
}
