// A file's name in a real sandbox folder, the folder held open from the start (no link
// on the way), so the file can be removed later, through the door (its bytes given back
// to the budget), whatever the sandbox's settings and the path's folders have become by
// then: the files a recording or a conversion may have to take back.
//
// Threads: any; one thread at a time per object.
#pragma once

#include <string>

#include "platform/foundation/SandboxFolder.h"
#include "runtime/Result.h"

namespace vor {

class SandboxFileName {
 public:
  static Result<SandboxFileName> of(const std::string& path);
  const std::string& path() const { return path_; }
  // The file or a link at the name (never followed); a folder there is left. A missing
  // file is success.
  Result<void> remove() const;

 private:
  SandboxFileName(SandboxFolder folder, std::string name, std::string path)
      : folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)) {}
  SandboxFolder folder_;
  std::string name_;
  std::string path_;
};

}  // namespace vor
