// The simulated user's finger on the window, as page-channel world lines:
//   {"world":"touch","tap":[x,y]}         a tap at that point of the window (points)
//   {"world":"touch","longPress":[x,y]}   a press held for a second
// The touch goes to whatever the platform finds at the point, as a finger's would: a
// native view (its "click" event), a control, a sheet's backdrop. The pages inside web
// views take no touches from here. A touch waits for the screen it drives: while a
// controller slides in or out, or a dialog the user answered is still leaving, it holds
// (as a finger waits to see what it taps).
#include <cmath>

#include "core/channel/LMRPageChannel.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UIWindow.h"

namespace {

// What is wrong with the line itself, before any window is looked at.
std::optional<std::string> malformed(const vor::Json& line) {
  auto tap = line.find("tap");
  auto press = line.find("longPress");
  if ((tap != line.end()) == (press != line.end())) return "a touch line does one of \"tap\" and \"longPress\"";
  const vor::Json& at = tap != line.end() ? *tap : *press;
  if (!at.is_array() || at.size() != 2 || !at[0].is_number() || !at[1].is_number() ||
      !std::isfinite(at[0].get<double>()) || !std::isfinite(at[1].get<double>())) {
    return "a touch needs a point [x, y] in the window (points)";
  }
  return std::nullopt;
}

// What is on screen is still changing: a window's controller transition runs or waits,
// or the dialog on top has its answer and is on its way out.
bool screenChanging() {
  for (const auto& w : UIApplication::sharedApplication()->windows()) {
    if (w->isTransitioning()) return true;
  }
  rt::Ref<rt::Object> keep;
  vor::SimulatedDialog* top = vor::SimulatedUser::topDialog(keep);
  return top && top->simulatedAnswered();
}

// Main thread. A malformed line is refused at once rather than after the wait.
std::optional<std::string> ready(const vor::Json& line) {
  if (malformed(line) || !screenChanging()) return std::nullopt;
  return "the screen at rest";
}

std::optional<std::string> touch(const vor::Json& line) {
  if (auto wrong = malformed(line)) return wrong;
  auto tap = line.find("tap");
  const vor::Json& at = tap != line.end() ? *tap : *line.find("longPress");
  rt::Ref<UIWindow> window = UIApplication::sharedApplication()->keyWindow();
  if (!window) return "there is no window to touch";
  CGPoint p{at[0].get<double>(), at[1].get<double>()};
  CGRect b = window->bounds();
  if (p.x < 0 || p.y < 0 || p.x >= b.size.width || p.y >= b.size.height) {
    return "the point is outside the window (" + std::to_string(static_cast<int>(b.size.width)) + " x " +
           std::to_string(static_cast<int>(b.size.height)) + " points)";
  }
  vor::TouchDriver finger(window.get());
  bool done = tap != line.end() ? finger.tap(nullptr, p) : finger.longPress(nullptr, p);
  if (!done) return "the window cannot be touched";
  return std::nullopt;
}

const bool registered = [] {
  LMRPageChannel::registerWorldEvent("touch", touch, ready);
  return true;
}();

}  // namespace
