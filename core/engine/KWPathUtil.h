// Page paths and sandbox paths.
//
// A page names files by page paths: a root name followed by a relative path ("_www/",
// the application's own files, read only; "_doc/", its private documents; "_documents/"
// and "_downloads/", the public documents and downloads), a path relative to the
// calling page, a file URL, or an absolute sandbox path. The core works on sandbox
// paths.
//
// Confinement: every conversion standardises the path (".", "..", "//") and compares
// whole components of canonical paths (symbolic links resolved), so a page path never
// leaves its roots: a result outside them is nothing. A root inside the sandbox counts
// only while it is a real folder there (SandboxFolder.h): a link planted at it, or on
// the way to it, makes it no root at all. Readable are the four roots, the
// runtime's temporary folder and the caches folder; writable the same without "_www".
// The gates and `relativePath` judge a sandbox path as the system will open it: a link
// is followed before the ".." after it, and a path whose place cannot be told (a link
// loop) is refused, and so is one whose way passes through the process file system
// (/proc, /dev/fd): what it names depends on the process that opens it. Names a page
// suggests are reduced to a safe base name. A path holding a NUL is refused (the name
// opened would end there).
//
// The runtime roots (public documents and downloads, temporary, caches) are process
// wide and set by the engine when it starts (`setRuntimeRoots`); the application's own
// roots come from its context (`appInfo`). All functions are safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/Result.h"

class LMRHostApp;

struct KWRuntimeRoots {
  std::string documents;  // "_documents"
  std::string downloads;  // "_downloads"
  std::string tmp;
  std::string caches;
};

class KWPathUtil {
 public:
  static void setRuntimeRoots(KWRuntimeRoots roots);
  static KWRuntimeRoots runtimeRoots();
  static std::string runtimeDocumentPath();
  static std::string runtimeDownloadPath();
  static std::string runtimeTmpPath();

  // Lexical: "." and empty components dropped, ".." resolved, no trailing "/" (except
  // the root "/").
  static std::string standardizingPath(const std::string& path);

  // Percent-decoding of a file URL's path: nothing for a broken escape or an escaped NUL.
  static std::optional<std::string> percentDecodedPath(const std::string& s);

  // Page path -> sandbox path. `basePath` (the calling frame's base URL: a file URL, an
  // absolute path or empty) resolves relative paths: a base ending in "/" is a folder,
  // otherwise its last component is dropped; an empty base means "_www". Relative paths
  // under an http(s) base, other URL schemes and anything outside the readable roots
  // give nothing. The result keeps a trailing "/" when the page path had one.
  static std::optional<std::string> h5Path2SysPath(const std::string& path, const std::string& basePath,
                                                   const LMRHostApp* context);
  // The same with the active application's context.
  static std::optional<std::string> h5Path2SysPath(const std::string& path, const std::string& basePath);
  // A page path without a base (relative paths count from "_www").
  static std::optional<std::string> absolutePath(const std::string& path, const LMRHostApp* context);

  // Sandbox path -> page path ("_doc/a.txt"; "_doc/" for the root itself); nothing when
  // the path is in none of the four roots.
  static std::optional<std::string> relativePath(const std::string& sysPath, const LMRHostApp* context);
  static std::optional<std::string> sysPath2H5path(const std::string& sysPath, const LMRHostApp* context);

  // The read and write gates on sandbox paths.
  static bool allowsReadPath(const std::string& sysPath, const LMRHostApp* context);
  static bool allowsWritePath(const std::string& sysPath, const LMRHostApp* context);
  // The folders the read gate admits for `context`, as plain paths: for a thread that
  // must not hold the application; `allowsReadPathIn` is the read gate over them.
  static std::vector<std::string> readRoots(const LMRHostApp* context);
  static bool allowsReadPathIn(const std::string& sysPath, const std::vector<std::string>& roots);

  // MIME type by extension (case-insensitive), nothing when unknown.
  static std::optional<std::string> getMimeTypeFromPath(const std::string& path);

  // --- file names -------------------------------------------------------------------
  // Reduces a page-given name to a base name that cannot leave its folder: the last
  // component, no leading dots, no control characters; "" when nothing usable remains.
  static std::string safeFileName(const std::string& name);

  // Where a page asks a file to be written. `dst` is a page path: one ending in "/" or
  // naming an existing folder is a folder, in which a new file is made (`suggestedName`
  // reduced to a safe name, or `prefix` + a number + "." + `suffix`); any other names
  // the file itself. An existing file is kept unless `allowSameName`: the new name then
  // gets "(n)" before its extension. An empty `dst` means "_doc/". The result passes
  // the write gate (otherwise nothing), its folder exists, and a new name is reserved
  // by creating the file empty, so concurrent callers never share a name.
  static std::optional<std::string> absolutePath(const std::string& dst, const std::string& suggestedName,
                                                 const std::string& prefix, const std::string& suffix,
                                                 bool allowSameName, const LMRHostApp* context);
  static std::optional<std::string> absolutePath(const std::string& dst, const std::string& prefix,
                                                 const std::string& suffix, bool allowSameName,
                                                 const LMRHostApp* context);
  // `suggestedPath` is a sandbox folder used when `path` is empty; same rules otherwise,
  // with the active application's context and same names not allowed.
  static std::optional<std::string> absolutePath(const std::string& path, const std::string& suggestedPath,
                                                 const std::string& suggestedFilename,
                                                 const std::string& prefix, const std::string& suffix);

  // A new file name `prefix` + number + "." + `ext` in `folder` (created when missing);
  // with `create` the file is created empty (exclusively). Nothing when the folder
  // cannot be made.
  static std::optional<std::string> uniqueFileNameWithPrefix(const std::string& prefix, const std::string& ext,
                                                             const std::string& folder, bool create);
  // A fresh file in the application's private documents.
  static std::optional<std::string> uniqueNameInAppDocHasPrefix(const std::string& prefix,
                                                                const std::string& suffix,
                                                                const LMRHostApp* context);
  // A path in `folder` that does not exist yet (not created).
  static std::optional<std::string> uniquePathInPath(const std::string& folder);

  // --- the application folder ---------------------------------------------------------
  // Whether `path` is `folder` or lies below it, comparing whole components of their
  // canonical forms (links resolved).
  static bool isInsideFolder(const std::string& path, const std::string& folder);
  // A file the manifest names ("start.jsonl", "scripts/a.jsonl"), joined to the
  // application folder `appDir`: its canonical path when that lies inside the canonical
  // folder, nothing otherwise (".." out of it, a link leading out).
  static std::optional<std::string> appFolderPath(const std::string& appDir, const std::string& name);

  // `getRetainPath:scale:`: the variant of a file for a screen scale above 1
  // ("a/b.png", 2 -> "a/b@2x.png"; no extension: "a/b@2x"); the path itself otherwise.
  static std::string getRetainPath(const std::string& path, int scale);
  // Creates the folder and its parents; true when it exists afterwards.
  static bool ensureDirExist(const std::string& path);
  static bool isFile(const std::string& path);

  // The folder of an address ("a/b/c.html" -> "a/b/"); an address that already ends in
  // "/" is kept; empty stays empty.
  static std::string getUpOneLevelUrl(const std::string& url);
};
