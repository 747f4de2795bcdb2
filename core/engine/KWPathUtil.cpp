/*
 * Translates between the paths a page uses (a root's name and a path below it, file URLs, absolute
 * and relative paths) and system paths, and decides which system paths may be read or written.
 * Translation builds a standardised candidate; the gate then resolves it and the allowed roots
 * through their links and compares them component by component. The naming helpers send a page's
 * destination through both, create its folder and claim a free name by creating an empty file. The
 * runtime's folders are process-wide state behind a mutex, while the app's folders come from the
 * host passed in.
 */
#include "core/engine/KWPathUtil.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/engine/LMRAppInfo.h"
#include "core/engine/LMRHostApp.h"
#include "core/base/LMRKeys.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SandboxFolder.h"

namespace fs = std::filesystem;

namespace {

// Guards rootsSlot(). The roots go in and out by value, so no reference to them is used outside
// the lock.
std::mutex gRootsMutex;
KWRuntimeRoots& rootsSlot() {
  static KWRuntimeRoots roots;
  return roots;
}

bool endsWithSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }

// A NUL would end the name the system opens before the name checked (and standardised)
// here.
bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Keeps at least one character: "/a//" becomes "/a", while "/" stays "/".
std::string stripTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Answers -1 for any other character, which percentDecodedPath takes as a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hasScheme(const std::string& s) {
  size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = s[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// `prefix` must be given in lower case, as only `s` is lowered for the comparison.
bool startsWithCI(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// The path of a file URL ("file:///a/b", "file://localhost/a/b"), without query or
// fragment; nothing when it is not a usable local path.
std::optional<std::string> fileURLPath(const std::string& url) {
  std::string rest = url.substr(7);
  if (startsWithCI(rest, "localhost/")) rest = rest.substr(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  // Cut before decoding, so an encoded "%3F" or "%23" stays part of the file name.
  size_t cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  return KWPathUtil::percentDecodedPath(rest);
}

// Where the system opens `p`: links followed in order, as the kernel does, so a ".."
// after a link leaves the link's target (never judge a path by its lexical form:
// "doc/link/.." is not "doc"); what does not exist yet is taken as written. Nothing when
// that cannot be told (a link loop, a name too long), or when the way passes through a
// process file system (/proc, and /dev/fd or /dev/stdin, which lead there): what a name
// there means depends on the process that opens it, and the one that opens it may be
// another (the browser opens its own /proc/self/fd/3).
std::optional<fs::path> canonical(const std::string& p) {
  constexpr long kProcSuperMagic = 0x9fa0;
  constexpr int kMaxLinks = 40;
  if (p.empty() || p[0] != '/' || p.size() >= PATH_MAX) return std::nullopt;
  std::deque<std::string> rest;
  // Splits on "/" without the empty parts and puts the pieces ahead of those still waiting, so a
  // link's target is walked before the rest of the path.
  auto pushFront = [&rest](const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) parts.emplace_back(path, start, end - start);
      start = end + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
  };
  pushFront(p);
  struct stat rootStat {};
  if (::stat("/", &rootStat) != 0) return std::nullopt;
  std::string resolved = "/";
  std::vector<dev_t> devices = {rootStat.st_dev};  // of each component of `resolved`
  // Set at the first component that is not there; later names are then appended without asking the
  // system.
  bool missing = false;
  int links = 0;
  while (!rest.empty()) {
    std::string c = std::move(rest.front());
    rest.pop_front();
    if (c == ".") continue;
    // Steps up from the resolved path: with "/a/link" leading to "/x/y", "/a/link/.." gives "/x".
    // At "/" it stays put. `devices` loses an entry too, to keep in step.
    if (c == "..") {
      if (resolved != "/") {
        // For "/a" rfind gives 0, and max keeps the slash so that the result is "/" and not empty.
        resolved.resize(std::max<size_t>(1, resolved.rfind('/')));
        if (devices.size() > 1) devices.pop_back();
      }
      continue;
    }
    std::string next = resolved == "/" ? "/" + c : resolved + "/" + c;
    if (next.size() >= PATH_MAX) return std::nullopt;
    if (missing) {
      resolved = std::move(next);
      devices.push_back(devices.back());
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      // These two errors mean that nothing is there. Another one, such as a refused permission,
      // leaves the answer unknown, so the path is given up.
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      missing = true;
      resolved = std::move(next);
      devices.push_back(devices.back());
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // Counted over the whole walk, so two links naming each other end it instead of looping
      // forever.
      if (++links > kMaxLinks) return std::nullopt;
      std::string target(PATH_MAX, '\0');
      ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      // readlink cuts a long target without saying so; a full buffer may hold only part of one and
      // is refused.
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
      target.resize(static_cast<size_t>(n));
      // An absolute target starts again at the root, keeping only the root's device. A relative
      // one continues from the folder holding the link, which `resolved` still names.
      if (target[0] == '/') {
        resolved = "/";
        devices.resize(1);
      }
      pushFront(target);
      continue;
    }
    // A file system of its own begins here: is it the processes'?
    if (st.st_dev != devices.back()) {
      struct statfs fsInfo {};
      // A failed statfs is refused as well, because the kind of file system is then unknown.
      if (::statfs(next.c_str(), &fsInfo) != 0 || static_cast<long>(fsInfo.f_type) == kProcSuperMagic) {
        return std::nullopt;
      }
    }
    resolved = std::move(next);
    devices.push_back(st.st_dev);
  }
  return fs::path(resolved);
}

// Whole-component containment of canonical paths; the root itself counts as inside.
bool isInside(const fs::path& path, const fs::path& root) {
  // "/a/b/c" is inside "/a/b", but "/a/bc" is not: "bc" differs from "b", although the text begins
  // alike.
  auto p = path.begin(), r = root.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A name that a page path may begin with and the system folder it stands for; an empty path means
// that the folder is not set.
struct Root {
  const char* name;
  std::string path;
};

// Without a host or its app info the first two paths are empty. Their entries stay, so that
// h5Path2SysPath still recognises the names and refuses them.
std::vector<Root> pageRoots(const LMRHostApp* context) {
  KWRuntimeRoots rr = KWPathUtil::runtimeRoots();
  LMRAppInfo* info = context ? context->appInfo() : nullptr;
  return {
      {g_lmr_string__www, info ? info->wwwPath() : std::string()},
      {g_lmr_string__doc, info ? info->documentPath() : std::string()},
      {g_lmr_string__documents, rr.documents},
      {g_lmr_string__downloads, rr.downloads},
  };
}

// Adds the temporary and cache folders, which have no page name, and leaves out the www root for
// writing. Unset roots come through as empty strings, which usableRoot drops.
std::vector<std::string> gatedRoots(const LMRHostApp* context, bool forWriting) {
  std::vector<std::string> out;
  for (const Root& r : pageRoots(context)) {
    if (forWriting && std::string_view(r.name) == g_lmr_string__www) continue;
    out.push_back(r.path);
  }
  KWRuntimeRoots rr = KWPathUtil::runtimeRoots();
  out.push_back(rr.tmp);
  out.push_back(rr.caches);
  return out;
}

// A root in the sandbox counts only while it is a real folder there: a link planted at
// it (or on the way) would make its canonical form, and so the gate, lie outside.
bool usableRoot(const std::string& root) {
  if (root.empty()) return false;
  std::string sandbox = vor::Sandbox::root();
  // Tested against the sandbox path both as given and in canonical form, since a root may be
  // spelled either way. A root outside the sandbox skips the real-folder check.
  bool inSandbox = !sandbox.empty() && (vor::nspath::isInside(root, sandbox) ||
                                        vor::nspath::isInside(root, vor::Sandbox::canonicalRoot()));
  return !inSandbox || vor::SandboxFolder::isRealFolder(root);
}

// The one test behind both the read and the write gate. Roots are resolved the same way as the
// path, so the two compare in the same form. A relative path, or one that canonical() cannot
// resolve, counts as outside.
bool insideAny(const std::string& sysPath, const std::vector<std::string>& roots) {
  if (sysPath.empty() || sysPath[0] != '/') return false;
  auto c = canonical(sysPath);
  if (!c) return false;
  for (const std::string& r : roots) {
    if (!usableRoot(r)) continue;
    auto cr = canonical(r);
    if (cr && isInside(*c, *cr)) return true;
  }
  return false;
}

// Creates `path` empty and exclusively, through the sandbox's door (never through a
// link); false when it exists or cannot be created.
bool reserve(const std::string& path) {
  auto folder = vor::SandboxFolder::open(vor::nspath::deletingLastPathComponent(path), false);
  return folder && folder->create(vor::nspath::lastPathComponent(path)).ok();
}

// "a.txt" -> "a(1).txt", "a(2).txt", ... the first that can be created.
std::optional<std::string> reserveVariant(const std::string& path) {
  // The name gets a number only when it cannot be created as it stands.
  if (reserve(path)) return path;
  fs::path p(path);
  // Only the last extension is split off: "a.tar.gz" gives "a.tar(1).gz", and ".x" has none and
  // gives ".x(1)".
  std::string stem = p.stem().string(), ext = p.extension().string();
  for (int n = 1; n < 100000; ++n) {
    std::string candidate = (p.parent_path() / (stem + "(" + std::to_string(n) + ")" + ext)).string();
    if (reserve(candidate)) return candidate;
    std::error_code ec;
    // If the name is free and yet could not be created, higher numbers would most likely fail too,
    // as in a read-only folder. The link test is needed because `exists` reports a link with a
    // missing target as absent.
    if (!fs::exists(candidate, ec) && !fs::is_symlink(candidate, ec)) return std::nullopt;  // cannot create
  }
  return std::nullopt;
}

}  // namespace

void KWPathUtil::setRuntimeRoots(KWRuntimeRoots roots) {
  std::lock_guard<std::mutex> g(gRootsMutex);
  rootsSlot() = std::move(roots);
}

KWRuntimeRoots KWPathUtil::runtimeRoots() {
  std::lock_guard<std::mutex> g(gRootsMutex);
  return rootsSlot();
}

std::string KWPathUtil::runtimeDocumentPath() { return runtimeRoots().documents; }
std::string KWPathUtil::runtimeDownloadPath() { return runtimeRoots().downloads; }
std::string KWPathUtil::runtimeTmpPath() { return runtimeRoots().tmp; }

// Works on the text alone: "/a/./b/../c/" becomes "/a/c" without a look at the disk. It follows no
// links, so the result does not show where the path leads; canonical() does that.
std::string KWPathUtil::standardizingPath(const std::string& path) {
  if (path.empty()) return path;
  return stripTrailingSlash(fs::path(path).lexically_normal().string());
}

// Builds a candidate according to the form of the path, standardises it, and returns it only if it
// resolves inside `confine`. The file need not exist. With a root named "doc" at "/s/doc",
// "doc/a/../b/" becomes "/s/doc/b/".
std::optional<std::string> KWPathUtil::h5Path2SysPath(const std::string& path, const std::string& basePath,
                                                      const LMRHostApp* context) {
  if (path.empty() || hasNul(path) || hasNul(basePath)) return std::nullopt;
  // Noted now because standardising removes the slash that marks a folder.
  const bool folder = endsWithSlash(path);
  std::string candidate;
  // URLs, absolute paths and plain relative ones may lie in any readable root; a path that names a
  // root is narrowed to that root below.
  std::vector<std::string> confine = gatedRoots(context, false);

  if (startsWithCI(path, "file://")) {
    auto p = fileURLPath(path);
    if (!p) return std::nullopt;
    candidate = *p;
  } else if (hasScheme(path)) {
    return std::nullopt;
  } else if (path[0] == '/') {
    candidate = path;
  } else {
    size_t slash = path.find('/');
    // With no slash, `slash` is npos and substr takes the whole text, so a bare root name means
    // the root folder itself.
    std::string first = path.substr(0, slash);
    std::string rest = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    bool rooted = false;
    for (const Root& r : pageRoots(context)) {
      if (first != r.name) continue;
      // Stops here rather than falling through, which would look for a folder of that name below
      // the base.
      if (r.path.empty()) return std::nullopt;
      candidate = r.path + "/" + rest;
      confine = {r.path};  // a rooted path stays in its own root
      rooted = true;
      break;
    }
    // A plain relative path starts at the base's folder: "/s/www/p/x.html" and "/s/www/p/" both
    // stand for "/s/www/p". Without a base it starts at the app's www folder.
    if (!rooted) {
      std::string baseDir;
      if (basePath.empty()) {
        LMRAppInfo* info = context ? context->appInfo() : nullptr;
        if (!info || info->wwwPath().empty()) return std::nullopt;
        baseDir = info->wwwPath();
      } else {
        std::string base;
        if (startsWithCI(basePath, "file://")) {
          auto p = fileURLPath(basePath);
          if (!p) return std::nullopt;
          base = *p;
        } else if (basePath[0] == '/') {
          base = basePath;
        } else {
          return std::nullopt;  // a web address or another form: not a sandbox location
        }
        baseDir = endsWithSlash(base) ? base : fs::path(base).parent_path().string();
      }
      candidate = baseDir + "/" + path;
    }
  }

  // Standardised before the gate, so the path that is checked is the one returned. The other order
  // could check one place and return another, since ".." after a link means something else on disk
  // than in the text.
  candidate = standardizingPath(candidate);
  if (!insideAny(candidate, confine)) return std::nullopt;
  if (folder && candidate != "/") candidate += "/";
  return candidate;
}

std::optional<std::string> KWPathUtil::h5Path2SysPath(const std::string& path, const std::string& basePath) {
  // The reference keeps the active host alive during the call below, which takes a bare pointer.
  rt::Ref<LMRHostApp> ctx = LMRHostApp::activeHost();
  return h5Path2SysPath(path, basePath, ctx.get());
}

std::optional<std::string> KWPathUtil::absolutePath(const std::string& path, const LMRHostApp* context) {
  return h5Path2SysPath(path, "", context);
}

// The way back from h5Path2SysPath: resolves the path, finds the page root that holds it and puts
// that root's name in front. As links are resolved first, a path through a link is named after its
// target's place.
std::optional<std::string> KWPathUtil::relativePath(const std::string& sysPath, const LMRHostApp* context) {
  if (sysPath.empty() || sysPath[0] != '/' || hasNul(sysPath)) return std::nullopt;
  auto resolved = canonical(sysPath);
  if (!resolved) return std::nullopt;
  fs::path c = stripTrailingSlash(resolved->string());
  const Root* best = nullptr;
  fs::path bestRoot;
  // Held in a local because `best` points into it.
  std::vector<Root> roots = pageRoots(context);
  for (const Root& r : roots) {
    if (!usableRoot(r.path)) continue;
    auto cr = canonical(r.path);
    if (!cr || !isInside(c, *cr)) continue;
    // Of nested roots the deepest wins: with roots at "/s" and "/s/d", "/s/d/x" becomes "x" under
    // the second. On a tie the earlier entry stays.
    if (!best || std::distance(cr->begin(), cr->end()) > std::distance(bestRoot.begin(), bestRoot.end())) {
      best = &r;
      bestRoot = *cr;
    }
  }
  if (!best) return std::nullopt;
  std::string rel = c.lexically_relative(bestRoot).string();
  // The root itself comes out as "." and is answered as its name and a slash.
  if (rel == ".") rel.clear();
  std::string out = std::string(best->name) + "/" + rel;
  // Asks the original argument, as `c` has lost its slash; for the root, `out` already ends in
  // one.
  if (endsWithSlash(sysPath) && !rel.empty()) out += "/";
  return out;
}

std::optional<std::string> KWPathUtil::sysPath2H5path(const std::string& sysPath, const LMRHostApp* context) {
  return relativePath(sysPath, context);
}

// The path as it will be opened, not its standardised form.
bool KWPathUtil::allowsReadPath(const std::string& sysPath, const LMRHostApp* context) {
  return allowsReadPathIn(sysPath, readRoots(context));
}

// The list can be taken once and passed to allowsReadPathIn, which then needs no host.
std::vector<std::string> KWPathUtil::readRoots(const LMRHostApp* context) { return gatedRoots(context, false); }

bool KWPathUtil::allowsReadPathIn(const std::string& sysPath, const std::vector<std::string>& roots) {
  if (hasNul(sysPath)) return false;
  return insideAny(sysPath, roots);
}

// Applies the same gate to the shorter list of roots; the file need not exist yet.
bool KWPathUtil::allowsWritePath(const std::string& sysPath, const LMRHostApp* context) {
  if (hasNul(sysPath)) return false;
  return insideAny(sysPath, gatedRoots(context, true));
}

std::optional<std::string> KWPathUtil::getMimeTypeFromPath(const std::string& path) {
  static const std::map<std::string, std::string> kTypes = {
      {"html", "text/html"},        {"htm", "text/html"},         {"css", "text/css"},
      {"js", "application/javascript"}, {"json", "application/json"}, {"txt", "text/plain"},
      {"log", "text/plain"},        {"xml", "text/xml"},          {"csv", "text/csv"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},       {"heic", "image/heic"},
      {"bmp", "image/bmp"},         {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
      {"mp4", "video/mp4"},         {"mov", "video/quicktime"},   {"m4v", "video/x-m4v"},
      {"3gp", "video/3gpp"},        {"avi", "video/x-msvideo"},   {"flv", "video/x-flv"},
      {"m3u8", "application/vnd.apple.mpegurl"}, {"ts", "video/mp2t"},
      {"mp3", "audio/mpeg"},        {"aac", "audio/aac"},         {"m4a", "audio/mp4"},
      {"wav", "audio/wav"},         {"amr", "audio/amr"},         {"ogg", "audio/ogg"},
      {"pdf", "application/pdf"},   {"zip", "application/zip"},   {"gz", "application/gzip"},
      {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
  };
  std::string ext = fs::path(path).extension().string();
  // "a" has an empty extension and "a." just the dot; neither has a type.
  if (ext.size() < 2) return std::nullopt;
  ext = ext.substr(1);
  // The table's keys are lower case, so "A.PNG" finds "png".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = kTypes.find(ext);
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

// Reduces a suggested name to a single plain component: "../.a.txt" gives "a.txt". A name like
// ".." leaves nothing, and an empty answer tells the caller to generate a name.
std::string KWPathUtil::safeFileName(const std::string& name) {
  std::string base = name;
  size_t cut = base.find_last_of("/\\");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  std::string out;
  for (char c : base) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    out += c;
  }
  // Done after the control characters are gone; otherwise one of them in front of a dot would keep
  // that dot from being seen as leading.
  size_t lead = out.find_first_not_of('.');
  return lead == std::string::npos ? std::string() : out.substr(lead);
}

// Picks the file to write for a page's destination. A trailing slash, an existing folder or an
// empty `dst` (the doc root) means a folder, which gets the suggested name or else a generated
// one. A name that was reserved or generated already exists as an empty file; with allowSameName a
// named target is returned as it is.
std::optional<std::string> KWPathUtil::absolutePath(const std::string& dst, const std::string& suggestedName,
                                                    const std::string& prefix, const std::string& suffix,
                                                    bool allowSameName, const LMRHostApp* context) {
  std::string pagePath = dst.empty() ? std::string(g_lmr_string__doc) + "/" : dst;
  auto sys = absolutePath(pagePath, context);
  if (!sys) return std::nullopt;
  std::error_code ec;
  std::string target = stripTrailingSlash(*sys);
  bool folder = endsWithSlash(pagePath) || fs::is_directory(target, ec);
  if (folder) {
    // The gate comes before ensureDirExist, which creates folders wherever it is told to.
    if (!allowsWritePath(target, context) || !ensureDirExist(target)) return std::nullopt;
    std::string name = safeFileName(suggestedName);
    if (name.empty()) return uniqueFileNameWithPrefix(prefix, suffix, target, true);
    target += "/" + name;
  }
  // Needed again now that the name is added: a link of that name could lead out of the folder.
  if (!allowsWritePath(target, context)) return std::nullopt;
  if (!ensureDirExist(fs::path(target).parent_path().string())) return std::nullopt;
  // A folder in the file's place is refused even when the same name is allowed.
  if (fs::is_directory(target, ec)) return std::nullopt;
  if (allowSameName) return target;
  return reserveVariant(target);
}

std::optional<std::string> KWPathUtil::absolutePath(const std::string& dst, const std::string& prefix,
                                                    const std::string& suffix, bool allowSameName,
                                                    const LMRHostApp* context) {
  // With no suggested name, a folder destination gets a numbered name made from `prefix` and
  // `suffix`.
  return absolutePath(dst, std::string(), prefix, suffix, allowSameName, context);
}

std::optional<std::string> KWPathUtil::absolutePath(const std::string& path, const std::string& suggestedPath,
                                                    const std::string& suggestedFilename,
                                                    const std::string& prefix, const std::string& suffix) {
  rt::Ref<LMRHostApp> ctx = LMRHostApp::activeHost();
  // `suggestedPath` counts only when `path` is empty. It is a system folder and not a page path,
  // so it skips translation but still has to pass the write gate.
  if (!path.empty() || suggestedPath.empty()) {
    return absolutePath(path, suggestedFilename, prefix, suffix, false, ctx.get());
  }
  std::string folder = stripTrailingSlash(standardizingPath(suggestedPath));
  if (!allowsWritePath(folder, ctx.get()) || !ensureDirExist(folder)) return std::nullopt;
  std::string name = safeFileName(suggestedFilename);
  if (name.empty()) return uniqueFileNameWithPrefix(prefix, suffix, folder, true);
  return reserveVariant(folder + "/" + name);
}

// Tries numbers from 0: "pic" and "jpg" give "pic0.jpg", then "pic1.jpg". With `create` the name
// is claimed on disk; without it the name is merely free at that moment, and another caller may
// take it.
std::optional<std::string> KWPathUtil::uniqueFileNameWithPrefix(const std::string& prefix, const std::string& ext,
                                                                const std::string& folder, bool create) {
  if (folder.empty() || !ensureDirExist(folder)) return std::nullopt;
  std::string dir = stripTrailingSlash(folder);
  std::string safePrefix = safeFileName(prefix);
  // Built by appending: a literal joined to a temporary with `+` makes GCC's optimiser
  // report a false overlap (-Wrestrict).
  std::string dotExt;
  // Cleaning also drops a dot the caller supplied, so "jpg" and ".jpg" both end up as ".jpg".
  if (!ext.empty()) {
    dotExt += '.';
    dotExt += safeFileName(ext);
  }
  for (unsigned n = 0; n < 1000000; ++n) {
    std::string candidate = dir + "/" + safePrefix + std::to_string(n) + dotExt;
    if (create) {
      if (reserve(candidate)) return candidate;
    }
    std::error_code ec;
    // Looks at the name itself and not at a link's target, so a dangling link counts as taken.
    if (!fs::exists(fs::symlink_status(candidate, ec))) {
      if (!create) return candidate;
      return std::nullopt;  // neither there nor creatable
    }
  }
  return std::nullopt;
}

std::optional<std::string> KWPathUtil::uniqueNameInAppDocHasPrefix(const std::string& prefix,
                                                                   const std::string& suffix,
                                                                   const LMRHostApp* context) {
  LMRAppInfo* info = context ? context->appInfo() : nullptr;
  if (!info || info->documentPath().empty()) return std::nullopt;
  return uniqueFileNameWithPrefix(prefix, suffix, info->documentPath(), true);
}

// Gives the first free of "0", "1" and so on in the folder, without creating it.
std::optional<std::string> KWPathUtil::uniquePathInPath(const std::string& folder) {
  return uniqueFileNameWithPrefix("", "", folder, false);
}

bool KWPathUtil::isInsideFolder(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty() || hasNul(path) || hasNul(folder)) return false;
  return vor::nspath::isInside(vor::nspath::canonicalPath(path), vor::nspath::canonicalPath(folder));
}

std::optional<std::string> KWPathUtil::appFolderPath(const std::string& appDir, const std::string& name) {
  if (appDir.empty() || name.empty() || hasNul(name)) return std::nullopt;
  std::string path = vor::nspath::canonicalPath(vor::nspath::appendingPathComponent(appDir, name));
  // Checked after joining, so a name that climbs out with ".." is refused; the path returned is
  // the very one checked.
  if (!vor::nspath::isInside(path, vor::nspath::canonicalPath(appDir))) return std::nullopt;
  return path;
}

bool KWPathUtil::ensureDirExist(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  fs::create_directories(path, ec);
  // Asks again instead of trusting `ec`: a folder that another thread made in the meantime is a
  // success too.
  return fs::is_directory(path, ec);
}

bool KWPathUtil::isFile(const std::string& path) {
  std::error_code ec;
  // Follows links, so a link to a regular file counts; a missing path or an error gives false.
  return fs::is_regular_file(path, ec);
}

std::string KWPathUtil::getUpOneLevelUrl(const std::string& url) {
  if (url.empty() || endsWithSlash(url)) return url;
  // Query and fragment go first because they may hold slashes: "a/b.html?x=/y" gives "a/".
  size_t cut = url.find_first_of("?#");
  std::string head = cut == std::string::npos ? url : url.substr(0, cut);
  size_t slash = head.rfind('/');
  if (slash == std::string::npos) return std::string();
  return head.substr(0, slash + 1);
}

std::string KWPathUtil::getRetainPath(const std::string& path, int scale) {
  if (scale <= 1) return path;
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // Built up in place: gcc 12's optimiser takes "@" + a temporary for an overlapping copy
  // (-Wrestrict).
  std::string suffix = "@";
  suffix.append(std::to_string(scale)).append("x");
  // The dot must come after the first character of the file name: in "a.b/c" it belongs to a
  // folder, and in "d/.x" it begins the name.
  bool hasExtension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
  if (!hasExtension) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

// Decodes once from left to right, so "%2541" gives "%41" and not "A". One broken escape refuses
// the whole path.
std::optional<std::string> KWPathUtil::percentDecodedPath(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two digits must follow: in "a%4" i is 1 and i + 2 equals the size of 3, so the escape is cut
    // short.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // "%00" decodes to a NUL, where the system would end the name early.
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}
