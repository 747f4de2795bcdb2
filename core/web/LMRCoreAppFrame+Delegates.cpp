// A frame's key-event delegates (see LMRCoreAppFrame.h).
#include "core/web/LMRCoreAppFrame.h"
#include "runtime/NSString.h"
#include "runtime/Send.h"

// Delegates are asked in turn. One must implement both selectors and say yes to
// `canHandleKeyEvent:` before it gets the event; a handler that returns false lets the next
// delegate try, and the first true sets `stop`.
bool LMRCoreAppFrame::dispatchKeyEvent(int64_t type, const std::string& name, rt::Object* args) {
  static const rt::SEL kCan = rt::sel("canHandleKeyEvent:");
  static const rt::SEL kHandle = rt::sel("handleKeyEvent:withArgs:");
  rt::Ref<NSString> text = rt::str(name);
  bool handled = false;
  keyEventDelegate_->enumerateDelegateUsingBlock([&](rt::Object* d, bool* stop) {
    if (!rt::respondsTo(d, kCan) || !rt::respondsTo(d, kHandle)) return;
    if (!rt::send<bool>(d, kCan, text.get())) return;
    if (rt::send<bool>(d, kHandle, type, args)) {
      handled = true;
      *stop = true;
    }
  });
  return handled;
}
