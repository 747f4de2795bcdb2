// How font files are opened and how many stay registered (registerFontFile, UIFont.h).
//
// Only a regular file is read, opened without following a link at it (in the sandbox,
// nor at a folder on the way), so a folder (which the font library would scan with
// everything under it, links included), a FIFO or a device (which would block the read
// for ever) or a planted link is refused, error 2, before the font library sees it. The
// library is then given the opened file, never the path again: what was checked is what
// it reads. A path registered before answers its family at once; a new one past
// `kMaxRegisteredFonts` is refused with error 3.
//
// Threads: any thread. Blocks while the file is opened.
#pragma once

#include <cstddef>
#include <string>

#include "platform/foundation/SandboxFolder.h"
#include "runtime/Result.h"

namespace vor {

// Registered font files are kept for the life of the process (each holds a descriptor
// and the font library's faces); a page uses a handful, an application bundles a few
// dozen at most.
inline constexpr size_t kMaxRegisteredFonts = 64;

// The font file at `path` opened as registerFontFile opens it (read-only, blocking).
Result<FileDescriptor> openFontFile(const std::string& path);
// The name the font library reads an opened font file by while `fd` stays open.
std::string fontSourceOf(const FileDescriptor& fd);

}  // namespace vor
