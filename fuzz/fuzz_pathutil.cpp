// KWPathUtil's page-path conversion and its read and write gates, on a sandbox with
// links planted in it: to a folder outside, relative ones up and out, a loop, one to
// "/", a dangling one, and one between two roots.
//
// Input: one byte choosing the function, then the path, then (after a newline) the
// base. "@R" stands for the fixture's folder (which has a random name), so inputs can
// name sandbox paths.
//
// Property: whatever the input, a path accepted (converted, or let through a gate) is,
// as the system resolves it (links followed in order, ".." after the link it follows),
// inside the roots that function allows — compared by whole components of the canonical
// result. A page path naming a root stays in that root.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "fuzz/FuzzCheck.h"

namespace fs = std::filesystem;
using vorfuzz::fail;

namespace {

struct Fixture {
  std::string root;
  rt::Ref<LMRAppContext> ctx;
  std::string www, doc, documents, downloads, tmp, caches;  // resolved
};

Fixture* gFixture = nullptr;

std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    if (end > start) out.emplace_back(p.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

// The place the system opens for `path`, or nothing when it cannot open it at all (a
// link loop, a name too long). Below a component that does not exist (or is a file)
// nothing can be a link, so the rest is taken as written.
std::optional<std::string> resolve(const std::string& path) {
  if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX) return std::nullopt;
  std::deque<std::string> todo;
  for (auto& c : components(path)) {
    if (c.size() > NAME_MAX) return std::nullopt;
    todo.push_back(std::move(c));
  }
  std::vector<std::string> out;
  bool real = true;
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(c);
    if (!real) continue;
    std::string cur = join(out);
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))) {
      real = false;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > 40) return std::nullopt;
    char target[PATH_MAX];
    ssize_t n = ::readlink(cur.c_str(), target, sizeof target);
    if (n <= 0) return std::nullopt;
    out.pop_back();
    std::string_view t(target, static_cast<size_t>(n));
    if (t[0] == '/') out.clear();
    auto more = components(t);
    todo.insert(todo.begin(), more.begin(), more.end());
  }
  return join(out);
}

bool inside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root == "/" || path[root.size()] == '/'));
}

std::string printable(std::string s) {
  for (size_t i = 0; (i = s.find('\0', i)) != std::string::npos;) s.replace(i, 1, "\\0");
  return s;
}

void expectInside(const std::string& what, const std::string& path, const std::vector<const std::string*>& roots) {
  // The system opens a name only up to a NUL.
  if (path.find('\0') != std::string::npos) fail(what + " accepted a path holding a NUL: " + printable(path));
  auto r = resolve(path);
  if (!r) return;  // the system cannot open it
  for (const std::string* root : roots) {
    if (inside(*r, *root)) return;
  }
  fail(what + " accepted " + path + ", which is " + *r + ", outside its roots");
}

std::string expand(std::string_view text, const std::string& root) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 1 < text.size() && text[i + 1] == 'R') {
      out += root;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

Fixture* makeFixture() {
  auto* f = new Fixture;
  char tmpl[] = "/tmp/vor-fuzz-paths-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  f->root = tmpl;
  auto p = [&](const char* rel) { return f->root + "/" + rel; };
  for (const char* d : {"app/www/pages", "sb/doc/dir", "sb/Documents", "sb/Downloads", "sb/tmp", "sb/Caches",
                        "outside/deep/inner"}) {
    fs::create_directories(p(d));
  }
  std::ofstream(p("app/www/index.html")) << "<title>x</title>";
  std::ofstream(p("sb/doc/file.txt")) << "x";
  std::ofstream(p("outside/secret.txt")) << "secret";
  fs::create_directory_symlink(p("outside/deep/inner"), p("sb/doc/out"));
  fs::create_directory_symlink("../../outside", p("sb/doc/rel"));
  fs::create_symlink("loop", p("sb/doc/loop"));
  fs::create_directory_symlink(".", p("sb/doc/self"));
  fs::create_directory_symlink("../doc", p("sb/Documents/todoc"));
  fs::create_directory_symlink("../../..", p("app/www/pages/up"));
  fs::create_directory_symlink("/", p("sb/tmp/root"));
  fs::create_symlink("../nowhere/x", p("sb/Caches/dangling"));
  fs::create_symlink(p("outside/secret.txt"), p("sb/Downloads/secret.txt"));
  KWPathUtil::setRuntimeRoots({p("sb/Documents"), p("sb/Downloads"), p("sb/tmp"), p("sb/Caches")});
  f->ctx = rt::make<LMRAppContext>();
  f->ctx->appInfo()->setWwwPath(p("app/www"));
  f->ctx->appInfo()->setDocumentPath(p("sb/doc"));
  auto real = [&](const char* rel) { return resolve(p(rel)).value(); };
  f->www = real("app/www");
  f->doc = real("sb/doc");
  f->documents = real("sb/Documents");
  f->downloads = real("sb/Downloads");
  f->tmp = real("sb/tmp");
  f->caches = real("sb/Caches");
  return f;
}

void removeFixture() {
  if (!gFixture) return;
  KWPathUtil::setRuntimeRoots({});
  std::error_code ec;
  fs::remove_all(gFixture->root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFixture = makeFixture();
  std::atexit(removeFixture);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Fixture& f = *gFixture;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t nl = rest.find('\n');
  std::string path = expand(rest.substr(0, nl), f.root);
  std::string base = nl == std::string_view::npos ? std::string() : expand(rest.substr(nl + 1), f.root);
  const LMRAppContext* ctx = f.ctx.get();
  const std::vector<const std::string*> readable = {&f.www, &f.doc, &f.documents, &f.downloads, &f.tmp, &f.caches};
  const std::vector<const std::string*> writable = {&f.doc, &f.documents, &f.downloads, &f.tmp, &f.caches};
  const std::vector<const std::string*> pageRoots = {&f.www, &f.doc, &f.documents, &f.downloads};

  switch (data[0] % 5) {
    case 0:
    case 1: {
      if (data[0] % 5 == 1) base.clear();
      auto sys = KWPathUtil::h5Path2SysPath(path, base, ctx);
      if (!sys) break;
      expectInside("h5Path2SysPath", *sys, readable);
      struct Named {
        const char* name;
        const std::string* root;
      } named[] = {{"_www", &f.www}, {"_doc", &f.doc}, {"_documents", &f.documents}, {"_downloads", &f.downloads}};
      for (const Named& n : named) {
        std::string_view first = std::string_view(path).substr(0, path.find('/'));
        if (first == n.name) expectInside(std::string("h5Path2SysPath (") + n.name + ")", *sys, {n.root});
      }
      break;
    }
    case 2:
      if (KWPathUtil::allowsReadPath(path, ctx)) expectInside("allowsReadPath", path, readable);
      break;
    case 3:
      if (KWPathUtil::allowsWritePath(path, ctx)) expectInside("allowsWritePath", path, writable);
      break;
    case 4: {
      auto page = KWPathUtil::relativePath(path, ctx);
      if (!page) break;
      expectInside("relativePath", path, pageRoots);
      auto back = KWPathUtil::h5Path2SysPath(*page, "", ctx);
      if (back) expectInside("h5Path2SysPath of relativePath", *back, pageRoots);
      break;
    }
  }
  return 0;
}
