/*
 * Keeps the shown dialogs in a list whose last entry is the top one. Each entry pairs a raw dialog
 * pointer with a weak owner, and the pointer counts as usable only while the owner lives, so
 * readers prune first.
 */
#include "platform/ui/UISimulatedUser.h"

#include <algorithm>

namespace vor::SimulatedUser {
namespace {

struct Entry {
  rt::WeakRef<rt::Object> owner;
  SimulatedDialog* dialog;
};

std::vector<Entry>& entries() {
  static std::vector<Entry> e;
  return e;
}

void prune() {
  std::erase_if(entries(), [](const Entry& e) { return !e.owner.lock(); });
}

}  // namespace

void dialogShown(rt::Object* owner, SimulatedDialog* dialog) {
  if (!owner || !dialog) return;
  dialogGone(dialog);
  entries().push_back({rt::WeakRef<rt::Object>(owner), dialog});
}

void dialogGone(SimulatedDialog* dialog) {
  // Compares addresses without dereferencing the dialog.
  std::erase_if(entries(), [dialog](const Entry& e) { return e.dialog == dialog; });
  prune();
}

SimulatedDialog* topDialog(rt::Ref<rt::Object>& keep) {
  prune();
  for (auto it = entries().rbegin(); it != entries().rend(); ++it) {
    if (rt::Ref<rt::Object> o = it->owner.lock()) {
      // The strong reference keeps the returned raw pointer valid for the caller.
      keep = o;
      return it->dialog;
    }
  }
  keep = nullptr;
  return nullptr;
}

size_t shownDialogCount() {
  prune();
  return entries().size();
}

}  // namespace vor::SimulatedUser
