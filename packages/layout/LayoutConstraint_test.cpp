/*
 * Checks solved frames against a 300 by 200 host that the fixture creates for each test. A test
 * adds subviews, states their constraints with make or remake, runs apply on the host itself
 * instead of waiting for a layout pass, and compares the result. The cases cover each way of
 * deriving a size or position, dependencies between siblings, a rotated view, a cycle and the
 * dropping of constraints with their view.
 */
#include "packages/layout/LayoutConstraint.h"

#include <gtest/gtest.h>

#include <numbers>

#include "platform/ui/UILabel.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

using vor::layout::Attribute;
using vor::layout::Maker;

void expectFrame(const UIView* v, CGRect want) {
  CGRect f = v->frame();
  EXPECT_DOUBLE_EQ(f.origin.x, want.origin.x);
  EXPECT_DOUBLE_EQ(f.origin.y, want.origin.y);
  EXPECT_DOUBLE_EQ(f.size.width, want.size.width);
  EXPECT_DOUBLE_EQ(f.size.height, want.size.height);
}

class LayoutConstraintTest : public vor::UIFixture {
 protected:
  LayoutConstraintTest() { host_ = rt::make<UIView>(CGRectMake(0, 0, 300, 200)); }
  rt::Ref<UIView> add() {
    // Four different numbers make a value that the solver left alone easy to recognise in an
    // expected frame.
    auto v = rt::make<UIView>(CGRectMake(1, 2, 3, 4));
    host_->addSubview(v.get());
    return v;
  }
  rt::Ref<UIView> host_;
};

TEST_F(LayoutConstraintTest, Table) {
  struct Case {
    const char* name;
    std::function<void(Maker&, UIView* host)> build;
    CGRect frame;
  } cases[] = {
      {"edges", [](Maker& m, UIView* h) { m.edgesEqualTo(h); }, CGRectMake(0, 0, 300, 200)},
      {"inset edges",
       [](Maker& m, UIView* h) {
         // Left 10 and right 300 - 10 = 290 leave a width of 280.
         m.left().equalTo(h).offset(10);
         m.right().equalTo(h).offset(-10);
         m.top().equalTo(h).offset(5);
         m.height().equalToConstant(20);
       },
       CGRectMake(10, 5, 280, 20)},
      {"centred fixed size",
       [](Maker& m, UIView* h) {
         // The origin is the centre minus half the size: 150 - 22.5 = 127.5 and 100 - 22.5 = 77.5.
         m.centerEqualTo(h);
         m.width().equalToConstant(45);
         m.height().equalToConstant(45);
       },
       CGRectMake(127.5, 77.5, 45, 45)},
      {"swapped sides of the host",
       [](Maker& m, UIView* h) {
         // A height of 300 around the centre at 100 starts at 100 - 150 = -50, so the view may
         // reach outside its host.
         m.centerEqualTo(h);
         m.width().equalTo(h, Attribute::Height);
         m.height().equalTo(h, Attribute::Width);
       },
       CGRectMake(50, -50, 200, 300)},
      {"half as wide",
       [](Maker& m, UIView* h) {
         // The width is 300 * 0.5 = 150, and the top is 100 - 10 / 2 = 95.
         m.left().equalTo(h);
         m.width().equalTo(h).multipliedBy(0.5);
         m.centerY().equalTo(h);
         m.height().equalToConstant(10);
       },
       CGRectMake(0, 95, 150, 10)},
      {"only a position keeps the size from fitting (a plain view fits its frame)",
       [](Maker& m, UIView* h) { m.right().equalTo(h).offset(-1); },
       CGRectMake(296, 2, 3, 4)},
  };
  // Each case gets its own view, as make adds to whatever constraints a view already has. In the
  // last case the right edge is 299, so x is 299 - 3 = 296, while the vertical axis has no
  // constraints and keeps 2 and 4.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = add();
    vor::layout::make(v.get(), [&](Maker& m) { c.build(m, host_.get()); });
    vor::layout::apply(host_.get());
    expectFrame(v.get(), c.frame);
    v->removeFromSuperview();
  }
}

TEST_F(LayoutConstraintTest, SiblingsAreSolvedFirstAndSizesFollowTheFittedSize) {
  auto caption = rt::make<UILabel>();
  caption->setText("01:00");
  host_->addSubview(caption.get());  // before the button it depends on
  auto button = add();
  vor::layout::make(caption.get(), [&](Maker& m) {
    m.centerX().equalTo(button.get());
    m.top().equalTo(button.get(), Attribute::Bottom).offset(-5);
  });
  vor::layout::make(button.get(), [&](Maker& m) {
    m.centerEqualTo(host_.get());
    m.width().equalToConstant(45);
    m.height().equalToConstant(45);
  });
  vor::layout::apply(host_.get());
  // The label is asked for its size because that depends on text measurement. The button's bottom
  // is 100 + 22.5 = 122.5, so the caption's top is 117.5.
  CGSize fitted = caption->sizeThatFits({0, 0});
  expectFrame(caption.get(), CGRectMake(150 - fitted.width / 2, 117.5, fitted.width, fitted.height));
}

TEST_F(LayoutConstraintTest, ARotatedViewKeepsItsTransformAroundItsCentre) {
  auto v = add();
  v->setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
  vor::layout::make(v.get(), [&](Maker& m) {
    m.centerEqualTo(host_.get());
    m.width().equalTo(host_.get(), Attribute::Height);
    m.height().equalTo(host_.get(), Attribute::Width);
  });
  vor::layout::apply(host_.get());
  // Bounds are measured before the transform, so they show the solved size, while the frame below
  // shows the turned one.
  EXPECT_DOUBLE_EQ(v->bounds().size.width, 200);
  EXPECT_DOUBLE_EQ(v->bounds().size.height, 300);
  EXPECT_DOUBLE_EQ(v->center().x, 150);
  // The sine and cosine of a rounded pi / 2 are not exact, hence the tolerance.
  EXPECT_NEAR(v->frame().size.width, 300, 1e-9);  // turned on screen
}

TEST_F(LayoutConstraintTest, ACycleAndRemakeAndGoneViews) {
  auto a = add(), b = add();
  vor::layout::make(a.get(), [&](Maker& m) { m.left().equalTo(b.get(), Attribute::Right); });
  vor::layout::make(b.get(), [&](Maker& m) { m.left().equalTo(a.get(), Attribute::Right); });
  vor::layout::apply(host_.get());  // terminates; one of them stays as it was
  vor::layout::remake(a.get(), [&](Maker& m) { m.left().equalToConstant(7); });
  // One constraint, not two, shows that remake replaced the old one.
  ASSERT_EQ(vor::layout::constraintsOf(a.get())->size(), 1u);
  vor::layout::apply(host_.get());
  EXPECT_DOUBLE_EQ(a->frame().origin.x, 7);
  // With the cycle broken, b follows a's right edge: 7 + 3 = 10.
  EXPECT_DOUBLE_EQ(b->frame().origin.x, 10);
  // The raw pointer serves only as a table key after the view is gone; constraintsOf compares the
  // address and does not dereference it.
  UIView* raw = b.get();
  b->removeFromSuperview();
  b = nullptr;
  EXPECT_EQ(vor::layout::constraintsOf(raw), nullptr);
}

}  // namespace
