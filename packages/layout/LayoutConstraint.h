// The layout-constraint builder: a view's position and size stated against its
// superview or a sibling ("centre on the superview's centre, 20 wider than its text"),
// and a small solver that turns them into frames.
//
//   vor::layout::make(label, [&](vor::layout::Maker& m) {
//     m.centerX().equalTo(host);
//     m.top().equalTo(button, Attribute::Bottom).offset(-5);
//     m.width().equalToConstant(45);
//   });
//   // in the superview's layoutSubviews:
//   vor::layout::apply(this);
//
// Solving, per axis (left/right/width/centerX and top/bottom/height/centerY): each
// constraint gives its attribute as the other view's attribute × multiplier + offset
// (the superview's own attributes are those of its bounds: left 0, centre at the
// middle). A size not given follows from two positions, else from the view's fitted
// size (sizeThatFits); a position not given keeps the view where it is. A sibling a
// view depends on is solved first (a cycle leaves the later view as it was). The
// result is set as bounds and centre, so a transformed view (a rotated picture) keeps
// its transform around its centre. Conflicting constraints: the later wins.
//
// Ownership: views are held weakly; constraints of a view that is gone are dropped.
// Threads: main thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/UIView.h"

namespace vor::layout {

enum class Attribute { Left, Right, Top, Bottom, Width, Height, CenterX, CenterY };

struct Constraint {
  Attribute attribute;
  rt::WeakRef<UIView> to;  // null with `toConstant`
  Attribute toAttribute;
  bool toConstant = false;
  double multiplier = 1;
  double constant = 0;
};

class Maker {
 public:
  class Item {
   public:
    // The same attribute of `other` (or `attribute` when given).
    Item& equalTo(UIView* other);
    Item& equalTo(UIView* other, Attribute attribute);
    Item& equalToConstant(double value);
    Item& multipliedBy(double m);
    Item& offset(double d);

   private:
    friend class Maker;
    Item(std::vector<Constraint>* list, size_t index) : list_(list), index_(index) {}
    Constraint& c() { return (*list_)[index_]; }
    std::vector<Constraint>* list_;
    size_t index_;
  };

  Item left() { return add(Attribute::Left); }
  Item right() { return add(Attribute::Right); }
  Item top() { return add(Attribute::Top); }
  Item bottom() { return add(Attribute::Bottom); }
  Item width() { return add(Attribute::Width); }
  Item height() { return add(Attribute::Height); }
  Item centerX() { return add(Attribute::CenterX); }
  Item centerY() { return add(Attribute::CenterY); }
  // Left, right, top and bottom equal to `other`'s.
  void edgesEqualTo(UIView* other);
  // Centre X and Y equal to `other`'s.
  void centerEqualTo(UIView* other);

  std::vector<Constraint> constraints;

 private:
  Item add(Attribute a);
};

// Adds to the view's constraints.
void make(UIView* view, const std::function<void(Maker&)>& build);
// Replaces them.
void remake(UIView* view, const std::function<void(Maker&)>& build);
void removeAll(UIView* view);
const std::vector<Constraint>* constraintsOf(const UIView* view);

// Lays out the subviews of `host` that have constraints.
void apply(UIView* host);

}  // namespace vor::layout
