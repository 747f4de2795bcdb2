#include "platform/foundation/Sandbox.h"

#include <mutex>
#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"

namespace vor {
namespace {

struct Root {
  std::string text;       // standardised, as set
  std::string canonical;  // links resolved
};

std::mutex& rootMutex() {
  static std::mutex m;
  return m;
}

Root& rootSlot() {
  static Root root;
  return root;
}

std::string under(std::string_view sub) {
  std::string root = Sandbox::root();
  return root.empty() ? root : nspath::appendingPathComponent(root, sub);
}

}  // namespace

Result<void> Sandbox::setRoot(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') {
    return Result<void>::failure(NSFileWriteInvalidFileNameError, "The sandbox root must be an absolute path.");
  }
  std::string root = nspath::standardizingPath(dir);
  // The root may lie below links (the user's choice); below it nothing may be one.
  auto made = FileManager::defaultManager().createDirectory(root, true);
  if (!made) return made;
  Root previous;
  {
    std::lock_guard lock(rootMutex());
    previous = std::exchange(rootSlot(), Root{root, nspath::canonicalPath(root)});
  }
  for (const char* sub : {"Documents", "Library", "Library/Caches", "tmp"}) {
    auto folder = SandboxFolder::open(nspath::appendingPathComponent(root, sub), true);
    if (!folder) {
      std::lock_guard lock(rootMutex());
      rootSlot() = std::move(previous);
      return folder.error();
    }
  }
  return {};
}

void Sandbox::restoreRootForTesting(const std::string& root) {
  Root r;
  if (!root.empty()) r = Root{nspath::standardizingPath(root), nspath::canonicalPath(root)};
  std::lock_guard lock(rootMutex());
  rootSlot() = std::move(r);
}

std::string Sandbox::root() {
  std::lock_guard lock(rootMutex());
  return rootSlot().text;
}

std::string Sandbox::canonicalRoot() {
  std::lock_guard lock(rootMutex());
  return rootSlot().canonical;
}

std::string Sandbox::documents() { return under("Documents"); }
std::string Sandbox::library() { return under("Library"); }
std::string Sandbox::caches() { return under("Library/Caches"); }
std::string Sandbox::tmp() { return under("tmp"); }

std::string NSHomeDirectory() { return Sandbox::home(); }
std::string NSTemporaryDirectory() {
  std::string tmp = Sandbox::tmp();
  return tmp.empty() ? tmp : tmp + "/";
}

}  // namespace vor
