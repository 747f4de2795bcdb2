// The sandbox's disk budget and the running total charged against it.
//
// Everything the sandbox holds (pages' files, copies and unpacked archives, media the
// features make, the core's data, caches and logs) counts against one budget: a phone
// shows an ordinary application's documents and data in tens to hundreds of MB and
// shares its disk with every other one, and a 4 MB archive must not fill it. The door
// for writing (SandboxFolder.h, SandboxWriter.h) charges a write before it is made and
// credits what it removes; a write that would take the total past the budget is refused
// with NSFileWriteOutOfSpaceError and a message that says why.
//
// The total is the bytes of the sandbox's regular files (links not followed, folders
// nothing), and the room reserved for what is bounded elsewhere (`reserveUpTo`). It is measured by one walk when a sandbox root is set (Sandbox::setRoot)
// and then kept by the charges and credits the door makes, so a write costs the same
// with ten files in the sandbox as with a hundred thousand. Writes made outside the
// door are not seen until the next walk (`remeasure`): the door is meant to be the only
// way in.
//
// Threads: any thread. The total is one atomic: a charge reserves its bytes with a
// compare-and-swap, so two writers on two threads never both pass the last bytes.
// `remeasure` walks the disk on the calling thread; call it when no write runs (at
// start, in a test).
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/Result.h"

namespace vor {

class SandboxBudget {
 public:
  // The default budget (`vorland --disk-budget` changes it).
  static constexpr uint64_t kDefaultLimit = uint64_t{1} << 30;

  // The budget in bytes; 0 puts the default back.
  static void setLimit(uint64_t bytes);
  static uint64_t limit();
  // The bytes charged now.
  static uint64_t used();

  // Takes `bytes` more from the budget, or fails (NSFileWriteOutOfSpaceError) and takes
  // nothing. `what` names the file in the message.
  static Result<void> charge(uint64_t bytes, std::string_view what);
  // Gives back bytes that were removed or never written (the total never goes below 0).
  static void credit(uint64_t bytes);

  // Room held for what is written outside the door and bounded there (the browser's
  // storage): up to `bytes`, never more than half the room left, is taken from the budget
  // and counted as used, also across `remeasure`. Returns what was taken (0 when the
  // budget is full); `release` gives it back.
  static uint64_t reserveUpTo(uint64_t bytes);
  static void release(uint64_t bytes);

  // Walks the sandbox (no root: 0) and takes what it holds as the total.
  static void remeasure();

  // The sizes of the regular files in the folder `path` and below (links not followed;
  // a missing or unreadable item counts 0).
  static uint64_t measure(std::string_view path);
  // The same for the item `name` of the open folder `dir`.
  static uint64_t measureAt(int dir, std::string_view name);
};

}  // namespace vor
