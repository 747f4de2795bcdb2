/*
 * Works on paths as text, apart from canonicalPath, which asks the file system. Most functions
 * first pass their input through fixSlashes, so the index helpers can assume single slashes and no
 * trailing one except in the root. standardizingPath instead splits the text with pathComponents
 * and joins what it keeps. isInside builds on those two and compares component lists.
 */
#include "platform/foundation/NSPath.h"

#include <filesystem>
#include <system_error>

#include "platform/foundation/Sandbox.h"

namespace vor::nspath {
namespace {

// Collapses repeated slashes and drops a trailing one, keeping a lone "/".
std::string fixSlashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

size_t lastComponentStart(const std::string& fixed) {
  size_t slash = fixed.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Index of the first character of the extension in a fixed path, or npos.
size_t extensionStart(const std::string& fixed) {
  size_t start = lastComponentStart(fixed);
  size_t dot = fixed.rfind('.');
  // In "/a.b/c" the last dot is at 2 but the name starts at 5, so the dot belongs to a folder and
  // the file has no extension.
  if (dot == std::string::npos || dot < start) return std::string::npos;
  if (dot == start) return std::string::npos;  // ".profile", "."
  if (dot + 1 == fixed.size() && dot == start + 1 && fixed[start] == '.') return std::string::npos;  // ".."
  // For "/tmp/x." this is 7, the length of the text: the extension is then empty, yet not npos, so
  // deletingPathExtension still cuts the dot and gives "/tmp/x".
  return dot + 1;
}

}  // namespace

std::string appendingPathComponent(std::string_view base, std::string_view component) {
  std::string joined(base);
  // An empty base gets no slash, which would turn the relative "x" into "/x". A doubled slash, as
  // in "/" plus "x", is collapsed below.
  if (!joined.empty() && !component.empty()) joined += '/';
  joined += component;
  return fixSlashes(joined);
}

std::string lastPathComponent(std::string_view path) {
  std::string fixed = fixSlashes(path);
  if (fixed == "/") return fixed;
  return fixed.substr(lastComponentStart(fixed));
}

std::string deletingLastPathComponent(std::string_view path) {
  std::string fixed = fixSlashes(path);
  if (fixed == "/") return fixed;
  size_t slash = fixed.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return fixed.substr(0, slash);
}

std::string pathExtension(std::string_view path) {
  std::string fixed = fixSlashes(path);
  size_t start = extensionStart(fixed);
  return start == std::string::npos ? "" : fixed.substr(start);
}

std::string deletingPathExtension(std::string_view path) {
  std::string fixed = fixSlashes(path);
  size_t start = extensionStart(fixed);
  return start == std::string::npos ? fixed : fixed.substr(0, start - 1);
}

std::optional<std::string> appendingPathExtension(std::string_view path, std::string_view ext) {
  std::string fixed = fixSlashes(path);
  // Checked on the fixed text, so "///" is refused as the root too.
  if (fixed.empty() || fixed == "/" || ext.find('/') != std::string_view::npos) return std::nullopt;
  return fixed + "." + std::string(ext);
}

std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') out.emplace_back("/");
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    // Steps over the slash. After the last component this is one past the end, which the loop
    // condition catches.
    i = j + 1;
  }
  return out;
}

std::string standardizingPath(std::string_view path) {
  std::string expanded(path);
  // Only "~" alone or before a slash is the home; "~user/x" is left as it is. The slash stays in
  // the remainder, so none is added between it and the home.
  if (!expanded.empty() && expanded[0] == '~' && (expanded.size() == 1 || expanded[1] == '/')) {
    // Without a sandbox there is no home: "~" stays as it is rather than becoming "/".
    std::string home = Sandbox::home();
    if (!home.empty()) expanded = home + expanded.substr(1);
  }
  // Decided after the expansion, so ".." in a "~" path is resolved once the home has made it
  // absolute.
  bool absolute = !expanded.empty() && expanded[0] == '/';
  std::vector<std::string> kept;
  for (auto& part : pathComponents(expanded)) {
    // pathComponents gives "/" only as the mark of the root, which `absolute` already records.
    if (part == "/" || part == ".") continue;
    if (part == ".." && absolute) {
      // With nothing left to remove, ".." is ignored: "/a/../../.." drops "a", skips the other two
      // and ends as "/".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // Returned rather than assigned to `out`: GCC's optimiser reports a false overlap
  // (-Wrestrict) for a one-letter literal assigned to a string.
  if (out.empty() && !expanded.empty()) return std::string(".");
  return out;
}

bool isAbsolutePath(std::string_view path) {
  return !path.empty() && (path[0] == '/' || path[0] == '~');
}

bool contains(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

std::string canonicalPath(std::string_view path) {
  std::error_code ec;
  std::filesystem::path p{std::string(path)};
  // Since this comes before standardizingPath, a leading "~" is taken as a plain folder name under
  // the working directory, not as the home.
  if (!p.is_absolute()) p = std::filesystem::absolute(p, ec);
  auto canonical = std::filesystem::weakly_canonical(p, ec);
  if (ec) canonical = p;
  return standardizingPath(canonical.string());
}

bool isInside(std::string_view path, std::string_view root) {
  if (path.empty() || root.empty() || path[0] != '/' || root[0] != '/') return false;
  auto inner = pathComponents(standardizingPath(path));
  auto outer = pathComponents(standardizingPath(root));
  // A shorter path cannot lie below the root, and the loop below would read past its end: "/a" has
  // two components, "/a/b" three.
  if (inner.size() < outer.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

}  // namespace vor::nspath
