// The core's zip archive writer and reader, over libzip.
//
// Packing never follows links: a link inside a packed folder (or a packed file that is
// a link) is left out, and files are opened without following one, so a link planted
// in the sandbox cannot pull an outside file into an archive. Members that are already
// compressed (JPEG, PNG, MP4, MP3, ZIP, by extension) are stored; the rest deflated.
// The archive is written through the sandbox's door (SandboxWriter.h: charged to the
// disk budget as it grows) to a new file beside it and renamed into place when
// complete; an existing archive is never replaced, and an archive or destination
// outside the sandbox is refused.
//
// Unpacking checks the whole archive before writing anything and refuses it, writing
// nothing, when an entry would land outside the destination (an absolute name, a ".."
// component, or a path through a link already in the destination), is a link, a device
// or another special file, is encrypted, or when the archive has more entries or more
// bytes than the limits. No link is ever created. Existing files are replaced (written
// under a temporary name and renamed over the old one, so a hard link there is
// replaced, never written through, and a failure keeps the old file; the renames
// come once every entry is written). A fault found while writing (corrupt data, a full
// disk) stops the unpack; files already written stay. An unpack that is cut
// (`UnzipOptions::cut`) removes what it made and leaves replaced files as they were:
// the destination is as before, but for folders that held something else meanwhile.
// Files are written through the sandbox's door: an unpack the disk budget stops
// (kNoSpace) takes back what it wrote as a cut one does.
//
// Threads: every function blocks for the whole operation and may run on any thread;
// nothing is shared between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/Result.h"

class QXZipArchive {
 public:
  enum ErrorCode {
    kNotFound = 1,  // the archive or a source is not there or cannot be opened
    kRefused = 2,   // unpacking refused before anything was written
    kFailed = 3,    // reading, writing or compressing failed
    kCut = 4,       // the unpack was cut; what it wrote is gone
    kNoSpace = 5,   // the sandbox's disk budget refused a write; what it wrote is gone
  };

  struct UnzipOptions {
    // Called with the bytes every file of the archive holds, once the archive and the
    // destination were checked and before anything is written: a failure refuses the
    // archive (kRefused, with its message).
    std::function<vor::Result<void>(uint64_t bytes)> beforeWriting;
    // Asked between pieces of data (64 KiB): true cuts the unpack.
    std::function<bool()> cut;
  };

  struct Limits {
    uint64_t maxEntries = 100'000;
    uint64_t maxTotalBytes = uint64_t{4} << 30;  // uncompressed, all entries
  };
  static Limits limits();
  static void setLimitsForTesting(Limits limits);

  // An archive of the folder's whole contents (its entries named relative to it; empty
  // folders kept). An empty folder gives an archive without entries.
  static vor::Result<void> createZipFileAtPath(const std::string& path, const std::string& directory);
  // An archive holding the files at its root, by their base names.
  static vor::Result<void> createZipFileAtPath(const std::string& path, const std::vector<std::string>& files);
  // Unpacks into `destination` (made when missing), overwriting, without a password.
  static vor::Result<void> unzipFileAtPath(const std::string& path, const std::string& destination,
                                           const UnzipOptions& options = {});

  // Whether a member of this name is stored rather than deflated.
  static bool isAlreadyCompressed(const std::string& name);
};
