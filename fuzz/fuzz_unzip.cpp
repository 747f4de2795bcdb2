// The archive tool's unpacking, on archives of any bytes, into a destination holding a
// link planted to a folder outside.
//
// Properties: whatever the archive, nothing is written outside the destination (the
// outside folder and the fixture's root keep exactly their entries), no link is made
// in the destination, and an archive refused leaves the destination as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/data/QXZipArchive.h"
#include "fuzz/FuzzCheck.h"

namespace fs = std::filesystem;
using vorfuzz::fail;

namespace {

struct Fixture {
  fs::path root, dest, outside;
};

Fixture* gFixture = nullptr;

const Fixture& fixture() {
  if (!gFixture) {
    std::string tmpl = (fs::temp_directory_path() / "vor-fuzz-unzip-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
    gFixture = new Fixture{tmpl, fs::path(tmpl) / "dest", fs::path(tmpl) / "outside"};
    fs::create_directories(gFixture->dest);
    fs::create_directories(gFixture->outside);
    fs::create_directory_symlink(gFixture->outside, gFixture->dest / "planted");
    // Small limits keep every run quick; they are checked like the real ones.
    QXZipArchive::setLimitsForTesting({500, 8u << 20});
  }
  return *gFixture;
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = fixture();
  const fs::path archive = f.root / "in.zip";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto r = QXZipArchive::unzipFileAtPath(archive, f.dest);

  VORFUZZ_CHECK(names(f.root) == (std::set<std::string>{"dest", "in.zip", "outside"}), "a file beside the destination");
  VORFUZZ_CHECK(fs::is_empty(f.outside), "a file written through the planted link");
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(f.dest, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_symlink() && it->path() != f.dest / "planted") fail("a link made: " + it->path().string());
  }
  if (!r.ok() && r.error().code == QXZipArchive::kRefused) {
    VORFUZZ_CHECK(names(f.dest) == std::set<std::string>{"planted"}, "a refused archive wrote " + r.error().message);
  }
  for (auto& e : fs::directory_iterator(f.dest)) {
    if (e.path().filename() != "planted") fs::remove_all(e.path(), ec);
  }
  return 0;
}
