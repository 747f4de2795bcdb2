// The file plugin's content actions: reads as text, data URL and Base64, writes and
// truncation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "core/base/LMRPluginResult.h"
#include "core/base/QXJSON.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRCore.h"
#include "core/net/KWLargeBuffer.h"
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

// Bytes are read this much at a time, into one buffer that is never filled first.
constexpr size_t kPieceBytes = size_t{1} << 20;

// The bytes of `range` of the file at `path`, a piece at a time: `begin` hears how many
// there are in all, then `take` each piece, in order, until it refuses one. `keep` says
// how many of a piece's last bytes wait for the next piece (a character, or a group of
// Base64's three, cut at its end); the last piece has the rest. False when the file
// cannot be opened or read.
bool readPieces(const std::string& path, const Range& range, const std::function<void(uint64_t total)>& begin,
                const std::function<size_t(std::string_view piece)>& keep,
                const std::function<bool(std::string_view piece)>& take) {
  auto place = vor::FilePlace::open(path);
  if (!place) return false;
  auto fd = place->openFile(O_RDONLY);
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return false;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t from = range.whole ? 0 : range.start;
  uint64_t want = from >= size ? 0 : size - from;
  if (!range.whole) want = std::min(want, range.count);
  begin(want);
  auto buffer = std::make_unique_for_overwrite<char[]>(kPieceBytes);
  size_t held = 0;  // kept from the last piece, at the buffer's start
  uint64_t done = 0;
  while (done < want) {
    size_t ask = static_cast<size_t>(std::min<uint64_t>(want - done, kPieceBytes - held));
    ssize_t n = ::pread(fd->get(), buffer.get() + held, ask, static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<uint64_t>(n);
    std::string_view piece(buffer.get(), held + static_cast<size_t>(n));
    size_t next = done < want ? std::min(keep(piece), piece.size()) : 0;
    if (!take(piece.substr(0, piece.size() - next))) return true;
    std::memmove(buffer.get(), buffer.get() + piece.size() - next, next);
    held = next;
  }
  if (held > 0) (void)take(std::string_view(buffer.get(), held));
  return true;
}

// How many of the last bytes of `piece` begin a UTF-8 character it cuts.
size_t cutCharacter(std::string_view piece) {
  size_t i = piece.size(), trailing = 0;
  while (i > 0 && trailing < 3 && (static_cast<unsigned char>(piece[i - 1]) & 0xC0) == 0x80) --i, ++trailing;
  if (i == 0) return 0;
  auto lead = static_cast<unsigned char>(piece[i - 1]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return trailing + 1 < length ? trailing + 1 : 0;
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
  // off the main thread, in the reads' own queue, so reads answer in the order asked.
  // The answer's text (the form `toSucessCallbackWithString` gives) is written here as
  // the file is read, the one copy of its contents held, and sent from here.
  rt::Ref<KXFile> self(this);
  bool taken = readQueue().tryAsync([self, cb, path, range = *range, asText, dataURL, mime] {
    std::string json;
    size_t prepared = 0;
    bool text = true;
    auto begin = [&](uint64_t total) {
      size_t size = static_cast<size_t>(std::min<uint64_t>(total, kMaxFileLength));
      json = vor::takeLarge((asText ? size + size / 16 : size / 3 * 4 + 4) + 256);
      json.append(LMRPluginResult::answerHead(LMRCommandStatusOK)).append(",\"message\":\"");
      if (dataURL) qx_appendJSONEscaped(json, "data:" + *mime + ";base64,");
    };
    auto keep = [&](std::string_view piece) { return asText ? cutCharacter(piece) : piece.size() % 3; };
    auto take = [&](std::string_view piece) {
      if (asText && !vor::isValidUTF8(piece)) return text = false;
      // Fresh memory written page by page cost more than the escaping itself.
      vor::prepareAhead(json, asText ? piece.size() * 6 : piece.size() / 3 * 4 + 4, prepared);
      if (asText) {
        qx_appendJSONEscaped(json, piece);
      } else {
        json.append(vor::base64Encode(piece));  // nothing in Base64 needs escaping
      }
      return true;
    };
    if (!readPieces(path, range, begin, keep, take)) return self->answerError(cb, kNotFound);
    if (!text) return self->answerError(cb, kEncoding);
    json.append("\"").append(LMRPluginResult::answerTail(false));
    auto result = LMRPluginResult::resultWithStatus(LMRCommandStatusOK);
    result->setJSONText(std::move(json));
    self->toCallbackReleasingMessage(cb, result.get());
  });
  if (!taken) answerRefused(cb, readQueue());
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
