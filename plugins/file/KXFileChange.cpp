// The file plugin's changes to whole items: copy, move, remove.
#include <cctype>
#include <exception>

#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"
#include "plugins/file/FilePlace.h"
#include "plugins/file/KXFile.h"
#include "plugins/file/KXFileSupport.h"

using namespace kxfile;

namespace {

// Sizes are compared first, so b[i] is in range for every i. The casts to unsigned char are needed
// because tolower is undefined for the negative values a plain char can hold.
bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// Without arguments there is no callback id to answer to, so the call ends silently; moveTo,
// remove and removeRecursively do the same.
void KXFile::copyTo(KXMethod* method) {
  if (!method->arguments()) return;
  doCopyMove(method, true);
}

void KXFile::moveTo(KXMethod* method) {
  if (!method->arguments()) return;
  doCopyMove(method, false);
}

// Permission is judged first, then the state of the disk, then the rules for each pairing of
// source and destination. The first check that fails gives the one answer, and nothing is changed
// before the last has passed.
void KXFile::doCopyMove(KXMethod* method, bool isCopy) {
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  auto source = textParam(method, 0), folder = textParam(method, 1), name = textParam(method, 2);
  if (!source || !folder || !name) return answerError(cb, kNotFound);
  std::string destination = vor::nspath::appendingPathComponent(*folder, *name);
  if (!allowRead(*source)) return answerError(cb, kNotReadable);
  // A move takes the source away, so it needs write permission at both ends; a copy only reads its
  // source.
  if (!allowWrite(destination) || (!isCopy && !allowWrite(*source))) return answerError(cb, kNoModification);
  std::string src = vor::nspath::standardizingPath(*source);
  std::string dst = vor::nspath::standardizingPath(destination);
  if (*source == destination || src == dst) return answerError(cb, kInvalidModification);

  auto from = vor::FilePlace::open(src);
  auto into = vor::FilePlace::open(vor::nspath::standardizingPath(*folder));
  auto to = vor::FilePlace::open(dst);
  // A sandbox refusal is answered before the not-found test below, which would report a refused
  // source or folder as missing. Only the refused source of a copy counts as unreadable.
  for (const vor::Result<vor::FilePlace>* r : {&from, &into, &to}) {
    if (!*r && r->error().code == vor::kSandboxRefusedError) {
      return answerError(cb, r == &from && isCopy ? kNotReadable : kNoModification);
    }
  }
  if (!from || !from->exists() || !into || !into->exists()) return answerError(cb, kNotFound);
  // The folder is there but holds no items (a file): the platform's copy would fail.
  if (!to) return answerError(cb, copyMoveCode(to.error()));
  bool srcIsDir = from->isDirectory();
  vor::FilePlace::Kind dstKind = to->kind();
  bool dstExists = dstKind != vor::FilePlace::Kind::Missing;
  bool dstIsDir = dstKind == vor::FilePlace::Kind::Directory;
  if (srcIsDir && dstExists && !dstIsDir) return answerError(cb, kInvalidModification);

  vor::Result<void> done;
  if (isCopy) {
    // A copy never replaces anything. canCopyMoveSrc is true when dst is src or lies inside it,
    // where a folder would be copied into itself.
    if (dstExists || (srcIsDir && canCopyMoveSrc(src, dst))) return answerError(cb, kInvalidModification);
    done = vor::FilePlace::copy(*from, *to);
  } else {
    if ((!srcIsDir && dstIsDir) || (srcIsDir && canCopyMoveSrc(src, dst))) {
      return answerError(cb, kInvalidModification);
    }
    // Only a folder source gets here with a folder destination, since a file was refused above. A
    // listing that fails counts as not empty, so nothing is replaced without proof that it is
    // empty.
    if (dstIsDir) {
      auto items = to->list();
      if (!items || !items->empty()) return answerError(cb, kInvalidModification);
    }
    // Onto an existing file or empty folder the rename replaces it in one step: a
    // failure leaves the destination as it was.
    done = vor::FilePlace::move(*from, *to, dstExists);
  }
  if (!done) return answerError(cb, copyMoveCode(done.error()));
  answerEntry(cb, getDirectoryEntry(destination, srcIsDir));
}

void KXFile::remove(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  std::string path = textParam(method, 0).value_or("");
  if (!allowWrite(path)) return answerError(cb, kNoModification);
  std::string p = vor::nspath::standardizingPath(path);
  auto place = vor::FilePlace::open(p);
  if (!place && place.error().code == vor::kSandboxRefusedError) return answerError(cb, kNoModification);
  if (place && place->isDirectory()) {
    auto items = place->list();
    if (items && !items->empty()) return answerError(cb, kNotEmpty);
  }
  if (!place || !place->exists()) return answerError(cb, kNotFound);
  doRemove(p, cb);
}

void KXFile::removeRecursively(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  std::string path = textParam(method, 0).value_or("");
  std::string p = vor::nspath::standardizingPath(path);
  // A path that matches a root is answered inside this loop and never reaches doRemove, which
  // would delete the folder itself.
  for (const std::string& root : {publicDocuments_, publicDownloads_, privateDocuments_}) {
    if (root.empty() || !equalsNoCase(p, root)) continue;
    // A writable root is emptied and stays; in whatever letter case the page wrote it,
    // the root's own folder is the one emptied (another spelling would name a stray
    // folder on this case-sensitive system).
    auto folder = vor::SandboxFolder::open(root, true);
    if (!folder) {
      return answerError(cb, folder.error().code == vor::kSandboxRefusedError ? kNoModification : removeCode(folder.error()));
    }
    vor::Result<void> r;
    try {
      r = folder->removeContents();
    } catch (const std::exception&) {
      return answerError(cb, kSyntax);
    }
    if (!r) return answerError(cb, removeCode(r.error()));
    return toCallback(cb, LMRPluginResult::resultWithStatus(LMRCommandStatusOK).get());
  }
  if (!allowWrite(path)) return answerError(cb, kNoModification);
  doRemove(p, cb);
}

// Both removals end here. A place that can't be opened yields its error as the result, so open and
// remove failures go through the same removeCode mapping; an exception is answered as kSyntax.
void KXFile::doRemove(const std::string& path, const std::string& callbackId) {
  vor::Result<void> r;
  try {
    auto place = vor::FilePlace::open(path);
    r = place ? place->remove() : vor::Result<void>(place.error());
  } catch (const std::exception&) {
    return answerError(callbackId, kSyntax);
  }
  if (!r) {
    return answerError(callbackId, removeCode(r.error()));
  }
  toCallback(callbackId, LMRPluginResult::resultWithStatus(LMRCommandStatusOK).get());
}
