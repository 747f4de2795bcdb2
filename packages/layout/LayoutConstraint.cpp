/*
 * Keeps each view's constraints in one process-wide table and turns them into bounds and centres
 * on request. A Maker collects constraints, which its chained Items edit in place, and make
 * appends them to the view's table entry and marks the superview as needing layout. Views move
 * only when apply runs on that superview: a fresh Solver walks the subviews and solves a
 * referenced sibling before the view that refers to it.
 */
#include "packages/layout/LayoutConstraint.h"

#include <map>
#include <optional>
#include <set>

namespace vor::layout {
namespace {

struct Entry {
  rt::WeakRef<UIView> view;
  std::vector<Constraint> constraints;
};

// Keyed by address; an entry whose view is gone is stale whatever now lives there.
std::map<const UIView*, Entry>& table() {
  static std::map<const UIView*, Entry> t;
  return t;
}

// Checks the weak reference against the key, because a new view can be allocated at the address of
// one that died; a stale entry is erased here, so old constraints never reach the new view.
Entry* entryOf(const UIView* view) {
  auto it = table().find(view);
  if (it == table().end()) return nullptr;
  if (it->second.view.lock().get() != view) {
    table().erase(it);
    return nullptr;
  }
  return &it->second;
}

double valueOf(CGRect r, Attribute a) {
  switch (a) {
    case Attribute::Left:
      return r.origin.x;
    case Attribute::Right:
      return r.origin.x + r.size.width;
    case Attribute::Top:
      return r.origin.y;
    case Attribute::Bottom:
      return r.origin.y + r.size.height;
    case Attribute::Width:
      return r.size.width;
    case Attribute::Height:
      return r.size.height;
    case Attribute::CenterX:
      return r.origin.x + r.size.width / 2;
    case Attribute::CenterY:
      return r.origin.y + r.size.height / 2;
  }
  return 0;
}

// The view's rectangle in its superview's space, ignoring its transform.
CGRect placed(const UIView* v) {
  CGSize s = v->bounds().size;
  return CGRectMake(v->center().x - s.width / 2, v->center().y - s.height / 2, s.width, s.height);
}

// Lives for one apply pass: `solving` holds the views on the current recursion path, `solved` the
// finished ones, so a view is placed at most once per pass.
struct Solver {
  UIView* host;
  std::set<const UIView*> solving, solved;

  // Where `other` is, in the host's bounds space.
  std::optional<CGRect> rectOf(UIView* other) {
    if (other == host) return host->bounds();
    // Only direct subviews share the host's coordinate space, so a constraint to a view elsewhere
    // in the tree is skipped.
    if (other->superview().get() != host) return std::nullopt;
    if (!solve(other)) return std::nullopt;
    return placed(other);
  }

  bool solve(UIView* v) {
    if (solved.count(v)) return true;
    if (solving.count(v)) return false;  // a cycle
    Entry* e = entryOf(v);
    if (!e) {
      solved.insert(v);
      return true;
    }
    solving.insert(v);
    // Holds one value per attribute, so a later constraint overwrites an earlier one. A target
    // that is gone, outside the host or part of a cycle adds no value, and the other constraints
    // still apply.
    std::map<Attribute, double> known;
    for (const Constraint& c : e->constraints) {
      if (c.toConstant) {
        known[c.attribute] = c.constant;
        continue;
      }
      rt::Ref<UIView> to = c.to.lock();
      if (!to) continue;
      auto r = rectOf(to.get());
      if (!r) continue;
      known[c.attribute] = valueOf(*r, c.toAttribute) * c.multiplier + c.constant;
    }
    CGRect now = placed(v);
    // The fitted size is asked for at most once, only when an axis needs it, and is shared by both
    // axes.
    std::optional<CGSize> fitted;
    auto fit = [&]() -> CGSize {
      if (!fitted) fitted = v->sizeThatFits({0, 0});
      return *fitted;
    };
    auto axis = [&](Attribute lo, Attribute hi, Attribute size, Attribute mid, double current, double currentSize,
                    bool x) -> std::pair<double, double> {
      auto get = [&](Attribute a) -> std::optional<double> {
        auto it = known.find(a);
        return it == known.end() ? std::nullopt : std::optional<double>(it->second);
      };
      auto L = get(lo), R = get(hi), S = get(size), C = get(mid);
      if (!L && !R && !C && !S) return {current, currentSize};
      double s;
      // An explicit size wins over two positions. Left 10 with right 290 gives 280, and so does
      // left 10 with centre 150, as 2 * (150 - 10).
      if (S)
        s = *S;
      else if (L && R)
        s = *R - *L;
      else if (L && C)
        s = 2 * (*C - *L);
      else if (R && C)
        s = 2 * (*R - *C);
      else
        s = x ? fit().width : fit().height;
      // The low edge wins over the high edge, and that over the centre. Right 299 with a fitted
      // width of 3 gives 296; with only a size known, the low edge stays put.
      double p = L ? *L : R ? *R - s : C ? *C - s / 2 : current;
      return {p, s};
    };
    auto [x, w] = axis(Attribute::Left, Attribute::Right, Attribute::Width, Attribute::CenterX, now.origin.x,
                       now.size.width, true);
    auto [y, h] = axis(Attribute::Top, Attribute::Bottom, Attribute::Height, Attribute::CenterY, now.origin.y,
                       now.size.height, false);
    CGRect b = v->bounds();
    v->setBounds(CGRectMake(b.origin.x, b.origin.y, w, h));
    v->setCenter({x + w / 2, y + h / 2});
    solving.erase(v);
    solved.insert(v);
    return true;
  }
};

}  // namespace

Maker::Item& Maker::Item::equalTo(UIView* other) { return equalTo(other, c().attribute); }

Maker::Item& Maker::Item::equalTo(UIView* other, Attribute attribute) {
  c().to = other;
  c().toAttribute = attribute;
  c().toConstant = false;
  return *this;
}

Maker::Item& Maker::Item::equalToConstant(double value) {
  c().toConstant = true;
  c().constant = value;
  return *this;
}

Maker::Item& Maker::Item::multipliedBy(double m) {
  c().multiplier = m;
  return *this;
}

Maker::Item& Maker::Item::offset(double d) {
  // This is the field equalToConstant writes too, so the last of the two calls in a chain sets the
  // value.
  c().constant = d;
  return *this;
}

Maker::Item Maker::add(Attribute a) {
  // Until equalTo or equalToConstant is called the constraint has no target, and the solver skips
  // it.
  constraints.push_back({a, nullptr, a, false, 1, 0});
  // The Item keeps an index because a later push_back may move the elements; it must not outlive
  // its Maker.
  return Item(&constraints, constraints.size() - 1);
}

void Maker::edgesEqualTo(UIView* other) {
  left().equalTo(other);
  right().equalTo(other);
  top().equalTo(other);
  bottom().equalTo(other);
}

void Maker::centerEqualTo(UIView* other) {
  centerX().equalTo(other);
  centerY().equalTo(other);
}

void make(UIView* view, const std::function<void(Maker&)>& build) {
  if (!view) return;
  // entryOf drops a stale entry only when its address is looked up, so this sweep is what keeps
  // the table from growing with dead views.
  std::erase_if(table(), [](const auto& kv) { return kv.second.view.lock().get() != kv.first; });
  Maker m;
  build(m);
  Entry* e = entryOf(view);
  if (!e) {
    e = &table()[view];
    // Without this reference entryOf would take the new entry for a stale one and erase it.
    e->view = view;
  }
  for (auto& c : m.constraints) e->constraints.push_back(c);
  if (rt::Ref<UIView> parent = view->superview()) parent->setNeedsLayout();
}

void remake(UIView* view, const std::function<void(Maker&)>& build) {
  removeAll(view);
  make(view, build);
}

void removeAll(UIView* view) {
  if (entryOf(view)) table().erase(view);
}

const std::vector<Constraint>* constraintsOf(const UIView* view) {
  Entry* e = entryOf(view);
  return e ? &e->constraints : nullptr;
}

void apply(UIView* host) {
  if (!host) return;
  Solver solver{host, {}, {}};
  auto subviews = host->subviews();
  for (auto& v : subviews) solver.solve(v.get());
}

}  // namespace vor::layout
