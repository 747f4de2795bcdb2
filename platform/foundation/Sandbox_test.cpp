#include "platform/foundation/Sandbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/NSPath.h"
#include "platform/foundation/testing/TempDir.h"

namespace vor {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a folder for the scope.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> previous_;
};

std::string listing(const std::string& dir) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) out += e.path().filename().string() + " ";
  return out;
}

// A test that never sets a sandbox, or sets one for a while, leaves nothing in the
// system's temporary folder: there is no default sandbox to make.
TEST(SandboxTest, NothingIsMadeOutsideTheRootATestSets) {
  TempDir tmp;
  ScopedTmpdir scoped(tmp.path());
  (void)Sandbox::root();
  (void)NSTemporaryDirectory();
  (void)nspath::standardizingPath("~/x");
  {
    TempDir dir;
    ScopedSandboxRoot sandbox(dir / "sb");
    EXPECT_TRUE(fs::is_directory(Sandbox::caches()));
  }
  (void)Sandbox::caches();
  EXPECT_TRUE(fs::is_empty(tmp.path())) << listing(tmp.path());
}

}  // namespace
}  // namespace vor
