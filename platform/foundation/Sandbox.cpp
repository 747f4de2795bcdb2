#include "platform/foundation/Sandbox.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NSPath.h"

namespace vor {
namespace {

std::mutex& rootMutex() {
  static std::mutex m;
  return m;
}

std::string& rootSlot() {
  static std::string root;
  return root;
}

Result<void> createFolders(const std::string& root) {
  auto& fm = FileManager::defaultManager();
  for (const char* sub : {"", "Documents", "Library", "Library/Caches", "tmp"}) {
    auto made = fm.createDirectory(nspath::appendingPathComponent(root, sub), true);
    if (!made) return made.error();
  }
  return {};
}

}  // namespace

Result<void> Sandbox::setRoot(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') {
    return Result<void>::failure(NSFileWriteInvalidFileNameError, "The sandbox root must be an absolute path.");
  }
  std::string root = nspath::standardizingPath(dir);
  auto made = createFolders(root);
  if (!made) return made;
  std::lock_guard lock(rootMutex());
  rootSlot() = root;
  return {};
}

std::string Sandbox::root() {
  std::lock_guard lock(rootMutex());
  if (rootSlot().empty()) {
    std::error_code ec;
    std::string tmp = std::filesystem::temp_directory_path(ec).string();
    if (ec || tmp.empty()) tmp = "/tmp";
    std::string root = nspath::appendingPathComponent(tmp, "vorland-sandbox-" + std::to_string(getuid()));
    (void)createFolders(root);  // best effort: a failure shows at the first real use
    rootSlot() = root;
  }
  return rootSlot();
}

std::string Sandbox::documents() { return nspath::appendingPathComponent(root(), "Documents"); }
std::string Sandbox::library() { return nspath::appendingPathComponent(root(), "Library"); }
std::string Sandbox::caches() { return nspath::appendingPathComponent(root(), "Library/Caches"); }
std::string Sandbox::tmp() { return nspath::appendingPathComponent(root(), "tmp"); }

std::string NSHomeDirectory() { return Sandbox::home(); }
std::string NSTemporaryDirectory() { return Sandbox::tmp() + "/"; }

}  // namespace vor
