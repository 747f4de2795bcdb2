// Path text helpers with the platform's rules (the path methods of its string class).
//
// The traps, on purpose:
// - appendingPathComponent never replaces the base, even when the component starts
//   with "/" ("a" + "/b" is "a/b"), unlike std::filesystem's operator/.
// - Results are "fixed": repeated slashes collapse and a trailing slash goes, except for
//   the root "/" itself.
// - The extension of a name that starts with its only dot is none (".profile").
// - contains() never finds the empty needle.
// - standardizingPath is textual: it expands a leading "~" to the sandbox home (left as
//   it is while no sandbox root is set), drops "." and empty components, and resolves
//   ".." in absolute paths only ("/.." is "/"; "a/../b" stays). It does not resolve
//   symbolic links; canonicalPath does.
//
// Threads: pure functions, except that "~" reads the sandbox root (see Sandbox.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vor::nspath {

std::string appendingPathComponent(std::string_view base, std::string_view component);
// "/tmp/x.txt" → "x.txt", "/tmp/" → "tmp", "/" → "/", "" → "".
std::string lastPathComponent(std::string_view path);
// "/tmp/x.txt" → "/tmp", "/tmp/" → "/", "/" → "/", "x.txt" → "".
std::string deletingLastPathComponent(std::string_view path);
// "/tmp/x.tar.gz" → "gz", "/tmp/x." → "", "/tmp/.profile" → "".
std::string pathExtension(std::string_view path);
// "/tmp/x.tar.gz" → "/tmp/x.tar", "/tmp/dir.d/" → "/tmp/dir".
std::string deletingPathExtension(std::string_view path);
// Nothing when there is no name to extend ("" or "/") or the extension holds a "/".
std::optional<std::string> appendingPathExtension(std::string_view path, std::string_view ext);
std::string standardizingPath(std::string_view path);
// A leading "/" or "~" (the platform counts "~" paths as absolute).
bool isAbsolutePath(std::string_view path);
// "/a/b/" → {"/", "a", "b"}; "a//b" → {"a", "b"}.
std::vector<std::string> pathComponents(std::string_view path);
bool contains(std::string_view haystack, std::string_view needle);

// The absolute form of `path` (relative paths against the working directory) with
// every symbolic link of its existing leading part resolved, then standardised. What
// does not exist yet is kept textually. Reads the file system.
std::string canonicalPath(std::string_view path);
// True when `path` is `root` or lies below it, comparing whole components of the
// standardised texts ("/a/bc" is not inside "/a/b"). Both must be absolute, else false.
// Pass canonical paths when links could lead out of the root.
bool isInside(std::string_view path, std::string_view root);

}  // namespace vor::nspath
