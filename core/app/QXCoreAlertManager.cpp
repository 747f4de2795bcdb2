/*
 * Finds the controller that a dialog can be presented from, presents it there and builds the
 * core's alerts on top of that. An alert goes through presentDialog, which asks
 * presentingController for the top of the presented chain at that moment. Failure travels back as
 * false and then as a null alert.
 */
#include "core/app/QXCoreAlertManager.h"

#include <memory>

#include "core/app/LMRCore.h"
#include "core/base/LMRLOG.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(QXCoreAlertManager, rt::Object)

rt::Ref<QXCoreAlertManager> QXCoreAlertManager::sharedManager() {
  static const rt::Ref<QXCoreAlertManager> shared = rt::make<QXCoreAlertManager>();
  return shared;
}

rt::Ref<UIViewController> QXCoreAlertManager::presentingController() {
  rt::Ref<UIViewController> root;
  if (rt::Ref<LMRCore> core = LMRCore::Instance()) root = core->persentViewController();
  if (!root) {
    if (rt::Ref<UIWindow> w = UIApplication::sharedApplication()->keyWindow()) root = w->rootViewController();
  }
  // Climbs to the topmost controller that will stay. It stops below one that is leaving, because a
  // dialog presented from that one would depend on a controller about to disappear.
  while (root) {
    rt::Ref<UIViewController> top = root->presentedViewController();
    if (!top || top->isBeingDismissed()) break;
    auto* dialog = dynamic_cast<vor::SimulatedDialog*>(top.get());
    if (dialog && dialog->simulatedAnswered()) break;
    root = top;
  }
  return root;
}

bool QXCoreAlertManager::presentDialog(UIViewController* dialog, bool animated) {
  rt::Ref<UIViewController> from = presentingController();
  if (!from || !dialog) return false;
  from->presentViewController(dialog, animated, nullptr);
  // Only after presenting, and only for dialogs that can be answered by simulation; others are
  // presented just the same.
  if (auto* d = dynamic_cast<vor::SimulatedDialog*>(dialog)) vor::SimulatedUser::dialogShown(dialog, d);
  return true;
}

rt::Ref<UIAlertController> QXCoreAlertManager::showAlertWithTitle(const std::string& title,
                                                                  const std::optional<std::string>& content,
                                                                  const std::vector<std::string>& buttons,
                                                                  std::function<void(int64_t index)> clickBlock) {
  auto alert = UIAlertController::alertControllerWithTitle(title, content, UIAlertControllerStyleAlert);
  // The buttons' actions share one block, and each keeps its own index: the second button passes
  // 1. An empty block is allowed and is skipped on the click.
  auto block = std::make_shared<std::function<void(int64_t)>>(std::move(clickBlock));
  for (size_t i = 0; i < buttons.size(); ++i) {
    auto index = static_cast<int64_t>(i);
    alert->addAction(UIAlertAction::actionWithTitle(buttons[i], UIAlertActionStyleDefault, [block, index](UIAlertAction*) {
      if (*block) (*block)(index);
    }));
  }
  if (!presentDialog(alert.get(), true)) {
    LMRLOG::NSLog("an alert \"" + title + "\" was not shown: nothing to present it from");
    return nullptr;
  }
  return alert;
}
