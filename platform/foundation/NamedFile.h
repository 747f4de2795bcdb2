// The door for reading a file that a page names: an image, a media file, a font.
//
// A page can name whatever sits in its folders, and a synced folder, another process
// or a user can put anything there: a FIFO or a device, whose open or read would block
// the thread that opened it for good (the main thread, for a toast's icon); a link,
// swapped in after the gate judged the path; a file far larger than what is read of it.
// So the file is opened non-blocking, never through a link at it (in the sandbox, nor
// at a folder on the way: SandboxFolder.h), and checked on the open descriptor: only a
// regular file passes. Readers that hand the file to a library give it the opened
// descriptor (`/proc/self/fd/N`), never the path again: what was checked is what is read.
//
// Refusals are `kSandboxRefusedError` and name the file; a missing file is the file
// layer's code (FileManager.h). The descriptor returned blocks as usual (a regular file).
//
// Threads: any thread. Blocks on the disk, never on a FIFO or a device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/SandboxFolder.h"
#include "runtime/Result.h"

namespace vor {

// `path` (absolute) for reading; a regular file or a refusal.
Result<FileDescriptor> openNamedFile(std::string_view path);

// The whole file at `path`, refused (kSandboxRefusedError) when it holds more than
// `maxBytes`, before anything is read.
Result<std::string> readNamedFile(std::string_view path, uint64_t maxBytes);

// The name by which a library reads an opened file while `fd` stays open.
std::string openedFileName(const FileDescriptor& fd);

}  // namespace vor
