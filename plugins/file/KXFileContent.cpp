// The file plugin's content actions: reads as text, data URL and Base64, writes and
// truncation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/engine/KWPathUtil.h"
#include "core/engine/LMRCore.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/foundation/TextEncoding.h"
#include "plugins/file/FilePlace.h"
#include "plugins/file/KXFile.h"
#include "plugins/file/KXFileSupport.h"

using namespace kxfile;

namespace {

struct Range {
  bool whole = true;
  uint64_t start = 0;
  uint64_t count = 0;
};

// start..end, the end included, when both are numbers; nothing when they make no range
// (a negative start, an end before start - 1).
std::optional<Range> rangeOf(const vor::Json* start, const vor::Json* end) {
  if (!start || !end || !start->is_number() || !end->is_number()) return Range{};
  int64_t s = vor::ns::longLongValue(*start), e = vor::ns::longLongValue(*end);
  if (s < 0 || e < s - 1) return std::nullopt;
  Range r;
  r.whole = false;
  r.start = static_cast<uint64_t>(s);
  r.count = e < s ? 0 : static_cast<uint64_t>(e - s) + 1;
  return r;
}

// The bytes of `range` of the file at `path`; nothing when it cannot be opened or read.
std::optional<std::string> readRangeOf(const std::string& path, const Range& range) {
  auto place = vor::FilePlace::open(path);
  if (!place) return std::nullopt;
  auto fd = place->openFile(O_RDONLY);
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return std::nullopt;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t from = range.whole ? 0 : range.start;
  uint64_t want = from >= size ? 0 : size - from;
  if (!range.whole) want = std::min(want, range.count);
  std::string out;
  out.resize(want);
  size_t done = 0;
  while (done < want) {
    ssize_t n = ::pread(fd->get(), out.data() + done, want - done, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace

void KXFile::readAsText(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  auto path = textParam(method, 0);
  if (!path) return answerError(cb, kNotFound);
  readRange(method, 0, 2, true, false);
}

void KXFile::readAsDataURL(KXMethod* method) {
  if (!method->arguments()) return;
  readRange(method, 0, 1, false, true);
}

void KXFile::readAsBase64(KXMethod* method) {
  if (!method->arguments()) return;
  readRange(method, 0, 1, false, false);
}

void KXFile::readRange(KXMethod* method, size_t pathIndex, size_t startIndex, bool asText, bool dataURL) {
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  auto given = textParam(method, pathIndex);
  if (!given || given->empty()) return answerError(cb, asText ? kNotFound : kSyntax);
  if (!allowRead(*given)) return answerError(cb, kNotReadable);
  std::string path = vor::nspath::standardizingPath(*given);
  std::optional<std::string> mime;
  if (!asText) {
    mime = KWPathUtil::getMimeTypeFromPath(path);
    if (!mime) return answerError(cb, kEncoding);
  }
  auto range = rangeOf(param(method, startIndex), param(method, startIndex + 1));
  if (!range) return answerError(cb, kSyntax);
  // The read, its check or encoding and the answer's text cost as much as the file:
  // off the main thread, on the one serial queue, so reads answer in the order asked.
  rt::Ref<KXFile> self(this);
  LMRCore::runInBackgroud([self, cb, path, range = *range, asText, dataURL, mime] {
    auto data = readRangeOf(path, range);
    if (!data) return self->answerError(cb, kNotFound);
    if (asText) {
      if (!vor::isValidUTF8(*data)) return self->answerError(cb, kEncoding);
      return self->toSucessCallbackWithString(cb, *data);
    }
    std::string base64 = vor::base64Encode(*data);
    self->toSucessCallbackWithString(cb, dataURL ? "data:" + *mime + ";base64," + base64 : base64);
  });
}

void KXFile::write(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  auto text = textParam(method, 1);
  if (!text) return answerError(cb, kTypeMismatch);
  const vor::Json* pos = param(method, 2);
  int64_t position = pos ? vor::ns::longLongValue(*pos) : 0;
  auto path = textParam(method, 0);
  if (!path || !allowWrite(*path)) return answerError(cb, kNoModification);
  // JSON text is UTF-8 already: its bytes are written as they are.
  writeToFile(cb, *path, *text, position);
}

void KXFile::writeAsBinary(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  auto text = textParam(method, 1);
  std::optional<std::string> bytes = text ? vor::base64Decode(*text) : std::nullopt;
  if (!bytes) return answerError(cb, kTypeMismatch);
  const vor::Json* pos = param(method, 2);
  int64_t position = pos ? vor::ns::longLongValue(*pos) : 0;
  auto path = textParam(method, 0);
  if (!path || !allowWrite(*path)) return answerError(cb, kNoModification);
  writeToFile(cb, *path, *bytes, position);
}

void KXFile::writeToFile(const std::string& callbackId, const std::string& path, const std::string& bytes,
                         int64_t position) {
  if (position < 0) return answerError(callbackId, kSyntax);
  std::string p = vor::nspath::standardizingPath(path);
  auto place = vor::FilePlace::open(p);
  if (!place) {
    return answerError(callbackId,
                       place.error().code == vor::kSandboxRefusedError ? kNoModification : kInvalidModification);
  }
  // Never created here: pages make the file first (`getFile:` with "create").
  vor::FilePlace::Kind kind = place->kind();
  if (kind == vor::FilePlace::Kind::Link || kind == vor::FilePlace::Kind::Other) {
    return answerError(callbackId, kNoModification);
  }
  if (kind != vor::FilePlace::Kind::File) return answerError(callbackId, kInvalidModification);
  auto w = place->openWriter(vor::SandboxWriter::Mode::Update);
  if (!w) return answerError(callbackId, writeCode(w.error()));
  int64_t size = static_cast<int64_t>(w->size());
  int64_t end = position > kMaxFileLength ? position : position + static_cast<int64_t>(bytes.size());
  if (end > kMaxFileLength && end > size) return answerError(callbackId, kQuotaExceeded);
  // The growth is charged first: past the disk budget nothing changes.
  const uint64_t newSize = static_cast<uint64_t>(position) + bytes.size();
  if (auto r = w->reserve(newSize); !r) return answerError(callbackId, writeCode(r.error()));
  // What followed `position` is dropped: the write replaces the file's tail.
  auto fail = [&](const vor::Error& e) { answerError(callbackId, writeCode(e)); };
  if (auto r = w->writeAt(static_cast<uint64_t>(position), bytes); !r) return fail(r.error());
  if (auto r = w->truncate(newSize); !r) return fail(r.error());
  if (auto r = w->sync(); !r) return fail(r.error());
  if (auto r = w->commit(); !r) return fail(r.error());
  toSucessCallbackWithInt(callbackId, static_cast<int32_t>(bytes.size()));
}

void KXFile::truncate(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  const vor::Json* sizeArg = param(method, 1);
  const vor::Json* posArg = param(method, 2);
  int64_t size = sizeArg ? vor::ns::longLongValue(*sizeArg) : 0;
  int64_t position = posArg ? vor::ns::longLongValue(*posArg) : 0;
  auto path = textParam(method, 0);
  if (!path || !allowWrite(*path)) return answerError(cb, kNoModification);
  if (size < 0 || position < 0) return answerError(cb, kSyntax);
  if (size > kMaxFileLength) return answerError(cb, kQuotaExceeded);
  std::string p = vor::nspath::standardizingPath(*path);
  auto place = vor::FilePlace::open(p);
  if (!place) {
    return answerError(cb, place.error().code == vor::kSandboxRefusedError ? kNoModification : kNotFound);
  }
  // A file that cannot be opened is an error, not a success with length 0.
  vor::FilePlace::Kind kind = place->kind();
  if (kind == vor::FilePlace::Kind::Missing) return answerError(cb, kNotFound);
  if (kind == vor::FilePlace::Kind::Link || kind == vor::FilePlace::Kind::Other) return answerError(cb, kNoModification);
  if (kind != vor::FilePlace::Kind::File) return answerError(cb, kInvalidModification);
  auto w = place->openWriter(vor::SandboxWriter::Mode::Update);
  if (!w) {
    int code = w.error().code;
    if (code == NSFileNoSuchFileError || code == NSFileReadNoSuchFileError) return answerError(cb, kNotFound);
    return answerError(cb, writeCode(w.error()));
  }
  auto fail = [&](const vor::Error& e) { answerError(cb, writeCode(e)); };
  const int64_t length = static_cast<int64_t>(w->size());
  // The growth is charged first: past the disk budget nothing changes.
  if (auto r = w->reserve(static_cast<uint64_t>(size)); !r) return fail(r.error());
  // The bytes from `position` on move to the front, in pieces (never the whole size in
  // memory); the destination always trails the source, so nothing is read after it was
  // overwritten.
  if (position > 0) {
    int64_t keep = position < length ? std::min<int64_t>(size, length - position) : 0;
    int64_t done = 0;
    std::string buf(1 << 20, '\0');
    while (done < keep) {
      size_t want = static_cast<size_t>(std::min<int64_t>(keep - done, static_cast<int64_t>(buf.size())));
      auto n = w->readAt(static_cast<uint64_t>(position + done), buf.data(), want);
      if (!n) return fail(n.error());
      if (*n == 0) break;
      if (auto r = w->writeAt(static_cast<uint64_t>(done), std::string_view(buf.data(), *n)); !r) return fail(r.error());
      done += static_cast<int64_t>(*n);
    }
    // What stood before `position` is gone; zeros follow the bytes kept.
    if (auto r = w->truncate(static_cast<uint64_t>(done)); !r) return fail(r.error());
  }
  if (auto r = w->truncate(static_cast<uint64_t>(size)); !r) return fail(r.error());
  if (auto r = w->sync(); !r) return fail(r.error());
  if (auto r = w->commit(); !r) return fail(r.error());
  toSucessCallbackWithInt(cb, static_cast<int32_t>(size));
}
