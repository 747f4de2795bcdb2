// A touch event: the touches that are down (or just ended) when it is sent.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "platform/ui/UITouch.h"

enum UIEventType : int64_t {
  UIEventTypeTouches = 0,
};

class UIEvent : public rt::Object {
  RT_DECLARE(UIEvent)

  UIEvent() = default;
  UIEvent(double timestamp, std::vector<rt::Ref<UITouch>> touches)
      : timestamp_(timestamp), touches_(std::move(touches)) {}

  UIEventType type() const { return UIEventTypeTouches; }
  double timestamp() const { return timestamp_; }
  const std::vector<rt::Ref<UITouch>>& allTouches() const { return touches_; }

 private:
  double timestamp_ = 0;
  std::vector<rt::Ref<UITouch>> touches_;
};
