/*
 * Carries out the page calls that look up, create and describe files and folders, and holds
 * helpers that turn call arguments and system errors into the plugin's codes. An answering action
 * takes its callback id from argument 0 and its parameters from the array in argument 1; a path
 * must pass the read gate before it is standardised and opened through `vor::FilePlace`. The four
 * root strings are shared state: `readRoots` fills them, and the type look-ups and the write gate
 * depend on them. Folder measuring leaves the main thread for a bounded queue and comes back to
 * answer.
 */
#include "plugins/file/KXFile.h"

#include <cctype>
#include <chrono>

#include "core/data/KWFSUtil.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/data/QXLocalizable.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/NSValueReaders.h"
#include "plugins/file/FilePlace.h"
#include "plugins/file/KXFileSupport.h"
#include "runtime/NSString.h"

using namespace kxfile;

// The selector text is what a method is registered under, so a C++ member can be renamed freely
// while changing a string changes what callers must use.
RT_DEFINE(KXFile, KXPlugin, [](auto& b) {
  b.template method<&KXFile::requestFileSystem>("requestFileSystem:")
      .template method<&KXFile::resolveLocalFileSystemURL>("resolveLocalFileSystemURL:")
      .template method<&KXFile::convertLocalFileSystemURL>("convertLocalFileSystemURL:")
      .template method<&KXFile::convertAbsoluteFileSystem>("convertAbsoluteFileSystem:")
      .template method<&KXFile::getMetadata>("getMetadata:")
      .template method<&KXFile::getFileMetadata>("getFileMetadata:")
      .template method<&KXFile::getFile>("getFile:")
      .template method<&KXFile::getDirectory>("getDirectory:")
      .template method<&KXFile::getParent>("getParent:")
      .template method<&KXFile::readEntries>("readEntries:")
      .template method<&KXFile::readAsText>("readAsText:")
      .template method<&KXFile::readAsDataURL>("readAsDataURL:")
      .template method<&KXFile::readAsBase64>("readAsBase64:")
      .template method<&KXFile::write>("write:")
      .template method<&KXFile::writeAsBinary>("writeAsBinary:")
      .template method<&KXFile::truncate>("truncate:")
      .template method<&KXFile::copyTo>("copyTo:")
      .template method<&KXFile::moveTo>("moveTo:")
      .template method<&KXFile::remove>("remove:")
      .template method<&KXFile::removeRecursively>("removeRecursively:")
      .template method<&KXFile::getFileInfo>("getFileInfo:")
      .template method<&KXFile::getAudioInfo>("getAudioInfo:")
      .template method<&KXFile::getVideoInfo>("getVideoInfo:")
      .template method<&KXFile::getImageInfo>("getImageInfo:")
      .template method<&KXFile::chooseFile>("chooseFile:");
})

namespace kxfile {

// Yields null for a missing parameter array, a value that is no array, or an index past its end.
// For [cb, ["/a", true]], index 1 gives true and index 2 gives null. The pointer refers into the
// method's own arguments, so it must not outlive `method`.
const vor::Json* param(const KXMethod* method, size_t i) {
  const vor::Json* params = method->getArgumentAtIndex(1);
  if (!params || !params->is_array() || i >= params->size()) return nullptr;
  return &(*params)[i];
}

// An empty string counts as present; callers that treat missing and empty alike add
// `value_or("")`.
std::optional<std::string> textParam(const KXMethod* method, size_t i) {
  const vor::Json* v = param(method, i);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Booleans count as numbers, so flags such as "create" may be given either way. A null pointer is
// accepted and is not a number, which lets callers pass the result of `param` straight in.
bool isNumber(const vor::Json* value) { return value && (value->is_number() || value->is_boolean()); }

// Read failures blame the source, the others the destination. An error not named here, such as
// NSFileNoSuchFileError, becomes kInvalidModification, so a caller that wants "not found" has to
// check the source itself.
int copyMoveCode(const vor::Error& error) {
  switch (error.code) {
    case NSFileReadUnknownError:
    case NSFileReadTooLargeError: return kNotReadable;
    case NSFileWriteOutOfSpaceError: return kQuotaExceeded;
    case NSFileWriteNoPermissionError: return kNoModification;
    default: return kInvalidModification;
  }
}

// Unlike the copy and write mappings, a missing item keeps a code of its own here, and whatever is
// not recognised counts as an abort.
int removeCode(const vor::Error& error) {
  switch (error.code) {
    case NSFileNoSuchFileError: return kNotFound;
    case NSFileWriteNoPermissionError: return kNoModification;
    default: return kAbort;
  }
}

// A missing file has no case of its own and so falls to kInvalidModification, as the header
// promises for `write:`.
int writeCode(const vor::Error& error) {
  switch (error.code) {
    case NSFileWriteOutOfSpaceError: return kQuotaExceeded;
    case NSFileWriteNoPermissionError: return kNoModification;
    default: return kInvalidModification;
  }
}

}  // namespace kxfile

namespace {

// Indexed by type number minus one. The order must stay in step with `getFSTypeRoot` and with the
// keys in `getFSTypeWithRPath`.
constexpr const char* kFSNames[] = {"PRIVATE_WWW", "PRIVATE_DOCUMENTS", "PUBLIC_DOCUMENTS", "PUBLIC_DOWNLOADS"};

// Roots and the paths tested against them both go through this, so that they are compared in the
// same spelling.
std::string standardized(const std::string& path) { return vor::nspath::standardizingPath(path); }

// The casts to unsigned char are needed because `std::tolower` is undefined for negative values,
// which bytes of UTF-8 text can be where char is signed.
bool startsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// "scheme://host/a/b?q#f" -> "/a/b"; a text without a scheme is kept (less its query
// and fragment only when it had a scheme).
std::string urlPath(const std::string& text) {
  size_t colon = text.find(':');
  // A scheme must start with a letter, so "/a:b" is left alone as a plain path.
  bool scheme = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(text[0]));
  // One character that cannot belong to a scheme settles it: in "a/b:c" the slash comes before the
  // colon, so the text is returned whole.
  for (size_t i = 1; scheme && i < colon; ++i) {
    char c = text[i];
    scheme = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  }
  if (!scheme) return text;
  std::string rest = text.substr(colon + 1);
  if (rest.rfind("//", 0) == 0) {
    size_t slash = rest.find('/', 2);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  return rest;
}

// The count is a double, so parts of a millisecond survive as a fraction.
double millisecondsSince1970(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

}  // namespace

// The base class takes the frame and context first, because `readRoots` works through
// `appContext()`.
void KXFile::initWithWebView(LMRHostFrame* frame, LMRHostApp* context) {
  KXPlugin::initWithWebView(frame, context);
  readRoots();
}

// The roots are held as copies of the application's paths, so they have to be read again when the
// application changes.
void KXFile::onAppUpgradesNoClose() { readRoots(); }

// Without application info the private roots become empty strings, which the rest of the class
// treats as "no such root". The public roots do not depend on the application.
void KXFile::readRoots() {
  rt::Ref<LMRAppContext> ctx = appContext();
  LMRAppInfo* info = ctx ? ctx->appInfo() : nullptr;
  privateWWW_ = info ? standardized(info->wwwPath()) : std::string();
  privateDocuments_ = info ? standardized(info->documentPath()) : std::string();
  publicDocuments_ = standardized(KWPathUtil::runtimeDocumentPath());
  publicDownloads_ = standardized(KWPathUtil::runtimeDownloadPath());
}

// --- shared pieces --------------------------------------------------------------------

int KXFile::getFSTypeWithAPath(const std::string& path) const {
  std::string p = standardized(path);
  // Roots are tried in number order and the first that contains the path wins; 0 means none does.
  // Empty roots are skipped, so an unset one cannot match.
  for (int type = 1; type <= 4; ++type) {
    auto root = getFSTypeRoot(type);
    if (root && !root->empty() && vor::nspath::isInside(p, *root)) return type;
  }
  return 0;
}

// Compares text only and touches no disk. A key must be the whole path or be followed by a slash:
// with the key "_doc", "_doc/a" matches but "_docs/a" does not.
int KXFile::getFSTypeWithRPath(const std::string& pagePath) {
  const char* keys[] = {g_lmr_string__www, g_lmr_string__doc, g_lmr_string__documents, g_lmr_string__downloads};
  for (int type = 1; type <= 4; ++type) {
    std::string key = keys[type - 1];
    if (pagePath == key || pagePath.rfind(key + "/", 0) == 0) return type;
  }
  return 0;
}

// An unknown number gives nullopt, while a known root that is not set gives an empty string;
// callers have to check for both.
std::optional<std::string> KXFile::getFSTypeRoot(int type) const {
  switch (type) {
    case 1: return privateWWW_;
    case 2: return privateDocuments_;
    case 3: return publicDocuments_;
    case 4: return publicDownloads_;
    default: return std::nullopt;
  }
}

std::string KXFile::getFSTypeName(int type) {
  // Type 0, which `getFSTypeWithAPath` gives for a path in none of the four roots, ends here, and
  // the text can reach the page as "fsName".
  if (type < 1 || type > 4) return "Unkown File System";
  return kFSNames[type - 1];
}

std::string KXFile::getErrorMeassge(int code) {
  // The position is the code minus one: code 4 picks the fourth text, "Not allowed to read". Each
  // text is also the localisation key, so rewording one changes the key that is looked up.
  static const char* kTexts[] = {"File not found",     "Not authorized",       "Cancel",
                                 "Not allowed to read", "Coding error",        "No modification allowed",
                                 "Invalid state",      "Grammatical errors",   "Invalid edit",
                                 "Execution error",    "Type does not match",  "Path exists",
                                 "Directory is not empty"};
  if (code < 1 || code > 13) return QXLocalizable::devLocalizedStringForKey("Unknown Error");
  return QXLocalizable::devLocalizedStringForKey(kTexts[code - 1]);
}

bool KXFile::allowRead(const std::string& path) const {
  std::string p = standardized(path);
  // An absent path argument arrives as "" and is refused here, so callers need no check of their
  // own; relative paths are refused as well.
  if (p.empty() || p[0] != '/') return false;
  rt::Ref<LMRAppContext> ctx = appContext();
  return KWPathUtil::allowsReadPath(p, ctx.get());
}

bool KXFile::allowWrite(const std::string& path) const {
  std::string p = standardized(path);
  if (p.empty() || p[0] != '/') return false;
  rt::Ref<LMRAppContext> ctx = appContext();
  if (!KWPathUtil::allowsWritePath(p, ctx.get())) return false;
  // Below a root, never the root itself (nor the temporary and caches folders).
  std::string canonical = vor::nspath::canonicalPath(p);
  KWRuntimeRoots rr = KWPathUtil::runtimeRoots();
  // The stored roots are only standardised, so they are made canonical before comparing; otherwise
  // a root reached by another spelling could pass as an item below it. Unset roots are skipped.
  for (const std::string& root : {privateWWW_, privateDocuments_, publicDocuments_, publicDownloads_, rr.tmp, rr.caches}) {
    if (!root.empty() && vor::nspath::canonicalPath(root) == canonical) return false;
  }
  return true;
}

// Builds the entry from text alone, without a look at the disk, so the caller must already know
// whether the path is a folder.
vor::Json KXFile::getDirectoryEntry(const std::string& path, bool isDirectory) const {
  std::string p = path;
  if (isDirectory) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
  }
  // Exactly one slash is put back after the trailing ones were removed: "/d" and "/d//" both give
  // "/d/" with the name "d". The file system's top stays "/".
  std::string fullPath = isDirectory && p != "/" ? p + "/" : p;
  rt::Ref<LMRAppContext> ctx = appContext();
  std::string remote = KWPathUtil::relativePath(fullPath, ctx.get()).value_or("");
  vor::Json entry = vor::Json::object();
  entry["isFile"] = !isDirectory;
  entry["isDirectory"] = isDirectory;
  entry["fullPath"] = fullPath;
  entry["remoteURL"] = remote;
  entry["name"] = vor::nspath::lastPathComponent(p);
  return entry;
}

bool KXFile::canCopyMoveSrc(const std::string& source, const std::string& destination) {
  // The inner path comes first for `isInside`, so the arguments change places. Source "/a" with
  // destination "/a/b" gives true, with "/ab" false.
  return vor::nspath::isInside(standardized(destination), standardized(source));
}

void KXFile::answerError(const std::string& callbackId, int code) {
  toErrorCallback(callbackId, code, getErrorMeassge(code));
}

// A full queue shares its code with a full disk; the appended reason is what tells them apart.
void KXFile::answerRefused(const std::string& callbackId, const vor::BoundedQueue& queue) {
  toErrorCallback(callbackId, kQuotaExceeded, getErrorMeassge(kQuotaExceeded) + ": " + queue.refusal());
}

vor::BoundedQueue& KXFile::digestQueue() {
  // Created on first use, which the language makes thread-safe for a local static, and
  // deliberately never deleted, so a job still running at process exit does not find its queue
  // destroyed.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("file digests", vor::processorCount(), kMaxQueuedJobs);
  return *q;
}

vor::BoundedQueue& KXFile::mediaQueue() {
  static vor::BoundedQueue* const q = new vor::BoundedQueue("media file readings", vor::processorCount(), kMaxQueuedJobs);
  return *q;
}

vor::BoundedQueue& KXFile::folderQueue() {
  static vor::BoundedQueue* const q = new vor::BoundedQueue("folder measures", vor::processorCount(), kMaxQueuedJobs);
  return *q;
}

vor::BoundedQueue& KXFile::imageQueue() {
  static vor::BoundedQueue* const q = new vor::BoundedQueue("image readings", vor::processorCount(), kMaxQueuedJobs);
  return *q;
}

vor::BoundedQueue& KXFile::readQueue() {
  // One at a time: reads answer in the order asked.
  static vor::BoundedQueue* const q = new vor::BoundedQueue("file reads", 1, kMaxQueuedJobs);
  return *q;
}

void KXFile::answerEntry(const std::string& callbackId, vor::Json entry) {
  // The result object is a temporary that lives to the end of this statement, so the raw pointer
  // is good for the length of the call.
  toCallback(callbackId, LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, std::move(entry)).get());
}

// --- actions --------------------------------------------------------------------------

void KXFile::requestFileSystem(KXMethod* method) {
  // Without arguments there is no callback id, hence nobody to answer.
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  const vor::Json* number = param(method, 0);
  int64_t type = isNumber(number) ? vor::ns::integerValue(*number) : 1;
  // The range is checked on the 64-bit value before narrowing; cast first, 4294967297 would become
  // 1 and pass as the first root.
  auto root = type >= 1 && type <= 4 ? getFSTypeRoot(static_cast<int>(type)) : std::nullopt;
  // A valid number whose root is not set gets the same answer as a number out of range.
  if (!root || root->empty()) return answerError(cb, kSyntax);
  answerEntry(cb, {{"name", getFSTypeName(static_cast<int>(type))}, {"root", getDirectoryEntry(*root, true)}});
}

void KXFile::resolveLocalFileSystemURL(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  std::string text = textParam(method, 0).value_or("");
  if (text.empty()) return answerError(cb, kEncoding);
  std::string path;
  if (text[0] == '_') {
    rt::Ref<LMRAppContext> ctx = appContext();
    auto sys = KWPathUtil::absolutePath(text, ctx.get());
    // A page path that leaves its root resolves to nothing.
    if (!sys) return answerError(cb, kNotReadable);
    path = *sys;
  } else if (startsWithNoCase(text, "file://")) {
    std::string rest = text.substr(7);
    // The slash is part of the match but only nine characters are removed, so "localhost/a"
    // becomes "/a" and stays absolute.
    if (startsWithNoCase(rest, "localhost/")) rest = rest.substr(9);
    // Query and fragment are cut before decoding, so an escaped question mark in a name survives:
    // "/a%3Fb?x" becomes "/a%3Fb" and then "/a?b".
    size_t cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest.resize(cut);
    auto decoded = KWPathUtil::percentDecodedPath(rest);
    if (!decoded) return answerError(cb, kEncoding);
    path = *decoded;
  } else {
    // Escapes are removed once and the path used as it is named: escaping it again
    // would look for "a%20b" where the page meant "a b".
    std::string raw = urlPath(text);
    // Where a file URL that cannot be decoded is refused, this form falls back to the text as
    // written.
    path = KWPathUtil::percentDecodedPath(raw).value_or(raw);
    // An empty path or a lone "/" names no item that could be resolved.
    if (path.size() < 2) return answerError(cb, kEncoding);
  }
  if (path.empty()) return answerError(cb, kEncoding);
  if (!allowRead(path)) return answerError(cb, kNotReadable);
  path = standardized(path);
  auto place = vor::FilePlace::open(path);
  // Refusal has to be told apart before the next line, which would otherwise report a path the
  // sandbox blocks as merely missing.
  if (!place && place.error().code == vor::kSandboxRefusedError) return answerError(cb, kNotReadable);
  if (!place || !place->exists()) return answerError(cb, kNotFound);
  int type = getFSTypeWithAPath(path);
  vor::Json entry = getDirectoryEntry(path, place->isDirectory());
  entry["type"] = type;
  entry["fsName"] = getFSTypeName(type);
  // A path in none of the four roots has type 0 and gets no "fsRoot".
  if (auto root = getFSTypeRoot(type); root && !root->empty()) entry["fsRoot"] = getDirectoryEntry(*root, true);
  answerEntry(cb, std::move(entry));
}

// The path is argument 0 here, where other calls have their callback id, because the return value
// itself is the answer.
rt::Ref<rt::Object> KXFile::convertLocalFileSystemURL(KXMethod* method) {
  if (!method->arguments()) return rt::str("");
  const vor::Json* v = method->getArgumentAtIndex(0);
  if (!v || !v->is_string()) return LMRPluginResult::resultWithNull();
  rt::Ref<LMRCoreAppFrame> frame = JSFrameContext();
  rt::Ref<LMRAppContext> ctx = appContext();
  // The calling frame's base URL is handed over for resolving the page path; when the frame is
  // gone an empty base is used.
  auto sys = KWPathUtil::h5Path2SysPath(v->get<std::string>(), frame ? frame->baseURL() : std::string(), ctx.get());
  if (!sys) return LMRPluginResult::resultWithNull();
  return LMRPluginResult::resultWithString(*sys);
}

rt::Ref<rt::Object> KXFile::convertAbsoluteFileSystem(KXMethod* method) {
  if (!method->arguments()) return rt::str("");
  const vor::Json* v = method->getArgumentAtIndex(0);
  if (!v || !v->is_string()) return LMRPluginResult::resultWithNull();
  rt::Ref<LMRAppContext> ctx = appContext();
  auto page = KWPathUtil::sysPath2H5path(v->get<std::string>(), ctx.get());
  if (!page) return LMRPluginResult::resultWithNull();
  return LMRPluginResult::resultWithString(*page);
}

void KXFile::getMetadata(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  std::string path = textParam(method, 0).value_or("");
  if (!allowRead(path)) return answerError(cb, kNotReadable);
  path = standardized(path);
  const vor::Json* flag = param(method, 1);
  // A missing flag, or one that is neither number nor boolean, means the measure does not descend.
  bool recursive = isNumber(flag) && vor::ns::boolValue(*flag);
  // Held by both lambdas, this reference keeps the plugin alive until the answer is given. The job
  // works on its own copies and reads no root, since those belong to the main thread.
  rt::Ref<KXFile> self(this);
  bool taken = folderQueue().tryAsync([self, cb, path, recursive] {
    int code = 0;
    vor::Json answer;
    auto place = vor::FilePlace::open(path);
    if (!place) {
      code = place.error().code == vor::kSandboxRefusedError ? kNotReadable : kNotFound;
    } else if (auto attrs = place->attributes(); !attrs) {
      // The item can disappear between opening and reading its attributes; that is still "not
      // found", while other failures are an abort.
      code = attrs.error().code == NSFileNoSuchFileError ? kNotFound : kAbort;
    } else {
      uint64_t dirs = 0, files = 0;
      // One call yields the size and fills both counters.
      uint64_t size = KWFSUtil::folderSizeAtPath(path, recursive, &dirs, &files);
      answer = {{"lastModifiedDate", millisecondsSince1970(attrs->modificationDate)},
                {"size", size},
                {"directoryCount", dirs},
                {"fileCount", files}};
    }
    LMRCore::runInMainThread([self, cb, code, answer] {
      // Zero is no error code, so it marks success here.
      if (code) return self->answerError(cb, code);
      self->answerEntry(cb, answer);
    });
  });
  // A job that was not taken never runs its block, so this is the only answer the page gets.
  if (!taken) answerRefused(cb, folderQueue());
}

void KXFile::getFileMetadata(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  auto given = textParam(method, 0);
  if (!given) return;
  if (!allowRead(*given)) return answerError(cb, kNotReadable);
  std::string path = standardized(*given);
  auto place = vor::FilePlace::open(path);
  if (!place && place.error().code == vor::kSandboxRefusedError) return answerError(cb, kNotReadable);
  if (!place || place->kind() != vor::FilePlace::Kind::File) return answerError(cb, kNotFound);
  auto attrs = place->attributes();
  if (!attrs) return answerError(cb, kNotFound);
  // "fullPath" repeats the path as the page spelled it, while the type and name come from the
  // standardised one.
  answerEntry(cb, {{"size", attrs->size},
                   {"fullPath", *given},
                   {"type", KWPathUtil::getMimeTypeFromPath(path).value_or("")},
                   {"name", vor::nspath::lastPathComponent(path)},
                   {"lastModifiedDate", millisecondsSince1970(attrs->modificationDate)}});
}

void KXFile::getFile(KXMethod* method) { getCommon(method, false); }
void KXFile::getDirectory(KXMethod* method) { getCommon(method, true); }

void KXFile::getCommon(KXMethod* method, bool isDir) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  std::string folder = textParam(method, 0).value_or("");
  std::string name = textParam(method, 1).value_or("");
  const vor::Json* options = param(method, 2);
  bool create = false, exclusive = false;
  if (options && options->is_object()) {
    if (auto it = options->find("create"); it != options->end() && isNumber(&*it)) create = vor::ns::boolValue(*it);
    if (auto it = options->find("exclusive"); it != options->end() && isNumber(&*it)) {
      exclusive = vor::ns::boolValue(*it);
    }
  }
  // A name that already carries the folder is used as it is: folder "/d" with "/d/a.txt" stays
  // "/d/a.txt", and with "a.txt" it is joined to the same path.
  std::string path = !folder.empty() && name.find(folder) != std::string::npos
                         ? name
                         : vor::nspath::appendingPathComponent(folder, name);
  // The gate comes first: nothing outside the roots is looked up.
  if (!allowRead(path)) return answerError(cb, kNotReadable);
  path = standardized(path);
  auto place = vor::FilePlace::open(path);
  if (!place && place.error().code == vor::kSandboxRefusedError) return answerError(cb, kNotReadable);
  // Any other failure to open counts as missing, which lets creation go on when folders on the way
  // do not exist yet.
  vor::FilePlace::Kind kind = place ? place->kind() : vor::FilePlace::Kind::Missing;
  bool exists = kind != vor::FilePlace::Kind::Missing;
  bool existsAsDir = kind == vor::FilePlace::Kind::Directory;
  if (exists && !create && existsAsDir != isDir) return answerError(cb, kTypeMismatch);
  if (!exists && !create) return answerError(cb, kNotFound);
  // "exclusive" matters only together with "create"; alone it has no effect.
  if (exists && create && exclusive) return answerError(cb, kPathExists);
  if (exists) return answerEntry(cb, getDirectoryEntry(path, isDir));
  // The write gate is asked only when something must be made, so an existing item in a read-only
  // root can still be fetched with "create" set.
  if (!allowWrite(path)) return answerError(cb, kNoModification);
  auto made = vor::FilePlace::open(path, true);
  // A failed open is carried into the same result as a failed creation, so both are handled once
  // below.
  vor::Result<void> r = made ? (isDir ? made->createDirectory() : made->createFile()) : vor::Result<void>(made.error());
  if (!r) {
    // The same refusal that answers kNotReadable on a look-up answers kNoModification here,
    // because a change was asked for.
    if (r.error().code == vor::kSandboxRefusedError) return answerError(cb, kNoModification);
    LMRLOG::NSLog("error creating directory: " + r.error().message);
    return answerError(cb, kAbort);
  }
  answerEntry(cb, getDirectoryEntry(path, isDir));
}

void KXFile::getParent(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  std::string path = textParam(method, 0).value_or("");
  for (const std::string& root : {privateWWW_, privateDocuments_, publicDocuments_, publicDownloads_}) {
    if (!root.empty() && path == root) return answerError(cb, kNotReadable);
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return answerError(cb, kNotFound);
  // Works on the text alone: "/d/a.txt" gives "/d", and whether the item itself exists is not
  // checked. An item directly under "/" gives an empty parent, which the read gate refuses.
  std::string parent = path.substr(0, slash);
  if (!allowRead(parent)) return answerError(cb, kNotReadable);
  parent = standardized(parent);
  auto place = vor::FilePlace::open(parent);
  if (!place && place.error().code == vor::kSandboxRefusedError) return answerError(cb, kNotReadable);
  if (!place || !place->exists()) return answerError(cb, kNotFound);
  answerEntry(cb, getDirectoryEntry(parent, place->isDirectory()));
}

void KXFile::readEntries(KXMethod* method) {
  if (!method->arguments()) return;
  std::string cb = callbackIdOf(method->getArgumentAtIndex(0));
  std::string folder = textParam(method, 0).value_or("");
  if (!allowRead(folder)) return answerError(cb, kNotReadable);
  auto place = vor::FilePlace::open(standardized(folder));
  if (!place && place.error().code == vor::kSandboxRefusedError) return answerError(cb, kNotReadable);
  if (!place) return answerError(cb, kNotFound);
  auto items = place->list();
  if (!items) {
    // A folder that cannot be listed for any reason other than refusal is reported as not found.
    return answerError(cb, items.error().code == vor::kSandboxRefusedError ? kNotReadable : kNotFound);
  }
  vor::Json entries = vor::Json::array();
  for (const auto& [name, kind] : *items) {
    // Children are joined to the folder as the page spelled it, not to the standardised path, and
    // their kind comes from the listing, so no item is opened again.
    entries.push_back(getDirectoryEntry(vor::nspath::appendingPathComponent(folder, name),
                                        kind == vor::FilePlace::Kind::Directory));
  }
  toCallback(cb, LMRPluginResult::resultWithStatusMessageAsArray(LMRCommandStatusOK, std::move(entries)).get());
}
