/*
 * Draws one-finger drags over a 300 by 200 view and compares the reports the recognizer's callback
 * recorded. In each drag that is reported, the first offset produces the began report, each later
 * offset a changed one, and lifting the finger the ended one. A path of four offsets therefore
 * gives three changed reports.
 */
#include "plugins/video/H5UIDirectionGestureRecognizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/TouchDriver.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

// A copy of the recognizer's values at the moment of the report; its own fields move on with the
// next step and the direction is cleared after the last.
struct Report {
  UIGestureRecognizerState state;
  uint64_t direction;
  CGPoint delta;
};

class H5UIDirectionGestureRecognizerTest : public vor::UIFixture {
 protected:
  H5UIDirectionGestureRecognizerTest() {
    window_ = makeKeyWindow(nullptr);
    view_ = rt::make<UIView>(CGRectMake(0, 0, 300, 200));
    window_->addSubview(view_.get());
    owner_ = rt::make<rt::Object>();
    pan_ = rt::make<H5UIDirectionGestureRecognizer>(
        owner_.get(),
        [this](H5UIDirectionGestureRecognizer* r) { reports_.push_back({r->state(), r->direction(), r->delta()}); },
        "onPan:");
    view_->addGestureRecognizer(pan_.get());
  }

  // One finger from (100, 100) through the offsets, then up.
  void drag(std::vector<CGPoint> offsets) {
    vor::TouchDriver finger(window_.get());
    auto t = finger.down(view_.get(), {100, 100});
    for (CGPoint p : offsets) finger.move(t.get(), view_.get(), {100 + p.x, 100 + p.y});
    finger.up(t.get());
    // Runs whatever the touches left queued, so that the reports are complete before a case reads
    // them.
    loop().runUntilIdle();
  }

  // The direction of every changed report.
  std::vector<uint64_t> changedDirections() const {
    std::vector<uint64_t> out;
    for (auto& r : reports_)
      if (r.state == UIGestureRecognizerStateChanged) out.push_back(r.direction);
    return out;
  }

  rt::Ref<UIWindow> window_;
  rt::Ref<UIView> view_;
  rt::Ref<rt::Object> owner_;
  rt::Ref<H5UIDirectionGestureRecognizer> pan_;
  std::vector<Report> reports_;
};

TEST_F(H5UIDirectionGestureRecognizerTest, LockTable) {
  struct Case {
    const char* name;
    std::vector<CGPoint> path;
    // One entry fewer than `path`, since the first offset only begins the pan.
    std::vector<uint64_t> changed;  // direction reported at each changed step
  } cases[] = {
      {"small diagonal never locks", {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, {0, 0, 0}},
      {"right then turning down stays right", {{2, -1}, {4, -1}, {6, -2}, {7, 20}, {8, 40}}, {0, 1, 1, 1}},
      {"left", {{-3, 0}, {-6, 1}}, {2}},
      {"tie going down is down", {{3, 3}, {6, 6}}, {4}},
      {"tie going up is up", {{3, -3}, {6, -6}}, {3}},
      {"exactly five does not lock", {{1, 0}, {5, 0}, {5, 5}, {-5, 5}}, {0, 0, 0}},
      {"just over five locks", {{1, 0}, {5.5, 0}}, {1}},
  };
  // The same recognizer serves all rows, so each row also checks that no lock is left from the row
  // before. The last row shows where the distance counts from: its final point is 5.5 from the
  // touch-down but only 4.5 from the first move, and it locks.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    reports_.clear();
    drag(c.path);
    ASSERT_GE(reports_.size(), 2u);
    EXPECT_EQ(reports_.front().state, UIGestureRecognizerStateBegan);
    EXPECT_EQ(reports_.front().direction, 0u);
    EXPECT_EQ(changedDirections(), c.changed);
    // The final report still carries the lock; then it is gone.
    EXPECT_EQ(reports_.back().state, UIGestureRecognizerStateEnded);
    // The lock holds to the end, so the ended report must repeat the direction of the last changed
    // one.
    EXPECT_EQ(reports_.back().direction, c.changed.back());
    EXPECT_FALSE(pan_->isHorizontal());
    EXPECT_FALSE(pan_->isVertical());
    EXPECT_EQ(pan_->direction(), 0u);
  }
}

TEST_F(H5UIDirectionGestureRecognizerTest, DeltaIsZeroAtTheLockThenStepToStep) {
  // (2, 0) begins the pan and (8, 1) locks it to the right with delta 0, 0. Then 11 - 8 = 3 and 1
  // - 1 = 0, and after that 20 - 11 = 9 and 3 - 1 = 2.
  drag({{2, 0}, {8, 1}, {11, 1}, {20, 3}});
  ASSERT_EQ(reports_.size(), 5u);  // began, three changed, ended
  EXPECT_EQ(reports_[1].direction, 1u);
  EXPECT_EQ(reports_[1].delta.x, 0);
  EXPECT_EQ(reports_[1].delta.y, 0);
  EXPECT_EQ(reports_[2].delta.x, 3);
  EXPECT_EQ(reports_[2].delta.y, 0);
  EXPECT_EQ(reports_[3].delta.x, 9);
  EXPECT_EQ(reports_[3].delta.y, 2);
  // The end reports the movement since the last step (none here).
  EXPECT_EQ(reports_[4].delta.x, 0);
  // The begin point is where the pan began, at the first move: 100 + 2 = 102, not the touch-down
  // at 100.
  EXPECT_EQ(pan_->beginPressPoint().x, 102);
  EXPECT_EQ(pan_->beginPressPoint().y, 100);
}

TEST_F(H5UIDirectionGestureRecognizerTest, NoReportOnceTheTargetIsGone) {
  // The recognizer's reference is weak, so clearing the fixture's lets the target go while the
  // recognizer stays on the view.
  owner_ = nullptr;
  drag({{2, 0}, {10, 0}});
  EXPECT_TRUE(reports_.empty());
}

}  // namespace
