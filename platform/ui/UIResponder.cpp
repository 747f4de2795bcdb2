/*
 * Passes each kind of touch one step up the responder chain and keeps a process-wide slot for the
 * first responder. The slot is weak: a responder destroyed while it holds the slot simply leaves
 * it empty, which is why the destructor has nothing to undo.
 */
#include "platform/ui/UIResponder.h"

RT_DEFINE(UIResponder, rt::Object)

namespace {
rt::WeakRef<UIResponder>& firstResponder() {
  static rt::WeakRef<UIResponder> current;
  return current;
}
}  // namespace

UIResponder::~UIResponder() = default;

void UIResponder::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  if (auto next = nextResponder()) next->touchesBegan(touches, event);
}
void UIResponder::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  if (auto next = nextResponder()) next->touchesMoved(touches, event);
}
void UIResponder::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  if (auto next = nextResponder()) next->touchesEnded(touches, event);
}
void UIResponder::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
  if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}

bool UIResponder::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder()) return false;
  // The newcomer's own consent is checked before this point, so its refusal never costs the
  // current holder its place.
  if (auto current = firstResponder().lock()) {
    if (!current->resignFirstResponder()) return false;
  }
  firstResponder() = this;
  return true;
}

bool UIResponder::resignFirstResponder() {
  // Resigning without holding the slot counts as success and leaves alone whoever does hold it.
  if (!isFirstResponder()) return true;
  if (!canResignFirstResponder()) return false;
  firstResponder().reset();
  return true;
}

bool UIResponder::isFirstResponder() const {
  return firstResponder().lock().get() == this;
}

rt::Ref<UIResponder> UIResponder::currentFirstResponder() { return firstResponder().lock(); }

void UIResponder::clearFirstResponder() { firstResponder().reset(); }
