// The responder base of views, controllers and the application: the touch methods
// that pass unhandled touches up the responder chain, and the first responder.
//
// Threads: main thread only, like everything in platform/ui unless a header says
// otherwise.
#pragma once

#include <vector>

#include "runtime/Class.h"

class UITouch;
class UIEvent;
using UITouchSet = std::vector<rt::Ref<UITouch>>;

class UIResponder : public rt::Object {
  RT_DECLARE(UIResponder)

  ~UIResponder() override;

  // The next object up the chain (a view's controller or superview, a controller's
  // view's superview), or null.
  virtual rt::Ref<UIResponder> nextResponder() const { return nullptr; }

  // The defaults pass the touches to the next responder.
  virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
  virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
  virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
  virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);

  // One first responder per process (there is one key window). Becoming it asks the
  // current one to resign first; a refusal keeps the current one.
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool canResignFirstResponder() const { return true; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  static rt::Ref<UIResponder> currentFirstResponder();

 protected:
  // Drops the first responder without asking it (a forced end of editing).
  static void clearFirstResponder();
};
