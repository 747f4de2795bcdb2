// The core's modal alerts: a title, a content text and buttons, presented over whatever
// the core presents from (the shell's root view controller, else the key window's root,
// each from the top of what it already presents). The click block runs once with the
// 0-based index of the chosen button; an alert that cannot be presented (no window,
// no controller) is dropped, the system log says so, and the block never runs.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIAlertController.h"

class QXCoreAlertManager : public rt::Object {
  RT_DECLARE(QXCoreAlertManager)

 public:
  QXCoreAlertManager() = default;
  static rt::Ref<QXCoreAlertManager> sharedManager();

  // "showAlertWithTitle:withContent:withButtons:withClickBlock:"; the alert shown, or
  // null when it could not be.
  rt::Ref<UIAlertController> showAlertWithTitle(const std::string& title, const std::optional<std::string>& content,
                                                const std::vector<std::string>& buttons,
                                                std::function<void(int64_t index)> clickBlock);

  // The controller to present from, or null: the top of what the core presents, passing
  // over dialogs that are answered and on their way out.
  static rt::Ref<UIViewController> presentingController();
  // Presents a dialog from `presentingController()` and hands it to the simulated user
  // at once (a dialog the window will show once its running transitions end can be
  // answered already; the answer's dismissal queues behind the showing). False when
  // there is nothing to present from.
  static bool presentDialog(UIViewController* dialog, bool animated);
};
