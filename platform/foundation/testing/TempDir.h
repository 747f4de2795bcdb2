// Test helpers for code that touches files.
//
// `TempDir` makes a fresh folder under the system's temporary folder and removes it
// with everything in it when it goes. `ScopedFileFault` injects a file fault (see
// FileManager.h) for its lifetime and clears all faults when it ends.
// `ScopedSandboxRoot` points the sandbox at a folder and puts the previous root (or none)
// back, making nothing. `ScopedDiskBudget` sets the sandbox's disk budget to what the
// sandbox holds now plus some bytes (measured afresh), and puts the previous budget back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SandboxBudget.h"

namespace vor {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vor-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()` joined with a relative name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class ScopedFileFault {
 public:
  ScopedFileFault(FileOp op, const std::string& path, int error) {
    FileManager::injectFaultForTesting(op, path, error);
  }
  ~ScopedFileFault() { FileManager::clearFaultsForTesting(); }
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;
};

class ScopedSandboxRoot {
 public:
  explicit ScopedSandboxRoot(const std::string& root) : previous_(Sandbox::root()) {
    if (!Sandbox::setRoot(root).ok()) ADD_FAILURE() << "cannot use " << root << " as the sandbox";
  }
  ~ScopedSandboxRoot() { Sandbox::restoreRootForTesting(previous_); }
  ScopedSandboxRoot(const ScopedSandboxRoot&) = delete;
  ScopedSandboxRoot& operator=(const ScopedSandboxRoot&) = delete;

 private:
  std::string previous_;
};

class ScopedDiskBudget {
 public:
  explicit ScopedDiskBudget(uint64_t room) : previous_(SandboxBudget::limit()) {
    SandboxBudget::remeasure();
    SandboxBudget::setLimit(std::max<uint64_t>(1, SandboxBudget::used() + room));
  }
  ~ScopedDiskBudget() {
    SandboxBudget::setLimit(previous_);
    SandboxBudget::remeasure();
  }
  ScopedDiskBudget(const ScopedDiskBudget&) = delete;
  ScopedDiskBudget& operator=(const ScopedDiskBudget&) = delete;

 private:
  uint64_t previous_;
};

}  // namespace vor
