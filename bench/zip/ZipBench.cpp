// Packing, unpacking and image compression against the reference tools, side by side
// in one run.
//
//   zip_bench [--runs R] [--dir DIR] [--files N]
//
// 1. Pack a generated corpus (nested folders of text, random binary and JPEG-named
//    files) with the archive tool against Info-ZIP `zip -r -q -n .jpg:...` (both at
//    deflate level 6, both storing JPEG, PNG, MP4, MP3 and ZIP members as they are: the
//    tool does so, and `zip` stores the suffixes `-n` names).
// 2. Unpack Info-ZIP's archive of it with the tool against `unzip -q -o`.
// 3. Compress eight 4000x3000 JPEGs to 800 pixels wide at JPEG quality 80 with the
//    image job (one process for all eight) against `vipsthumbnail -s 800x -o
//    out.jpg[Q=80]` (one process) and ImageMagick `convert -resize 800x -quality 80`
//    (one process per image, as it is used).
// Every side runs as its own process (this program in a child mode for ours) under
// /usr/bin/time; the figures are wall and CPU time, medians of R runs, and the ratio
// ours / reference (below 1.0 is faster).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchTiming.h"
#include "core/engine/KWPathUtil.h"
#include "core/data/QXZipArchive.h"
#include "plugins/zip/KXZCompressImgOptions.h"
#include "plugins/zip/KXZImageJob.h"
#include "platform/foundation/Sandbox.h"

namespace fs = std::filesystem;

namespace {

// The members the archive tool stores rather than compresses (QXZipArchive), for
// Info-ZIP's `-n`: like with like.
const std::string kStoredSuffixes = ".jpg:.jpeg:.png:.mp4:.mp3:.zip";

using bench::median;
using bench::quote;
using bench::timed;
using bench::Usage;

// Words drawn from a small vocabulary: text that deflates like source code or logs.
std::string text(std::mt19937& rng, size_t n) {
  static const char* words[] = {"vorland", "page", "channel", "plugin", "answer", "callback", "frame", "sandbox",
                                "zip", "image", "video", "the", "a", "of", "to", "and", "{", "}", ";", "\n"};
  std::string s;
  while (s.size() < n) {
    s += words[rng() % 20];
    s += ' ';
  }
  return s;
}

std::string noise(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

void makeCorpus(const fs::path& dir, int files) {
  if (fs::exists(dir / ".done")) return;
  fs::remove_all(dir);
  std::mt19937 rng(42);
  for (int i = 0; i < files; ++i) {
    char d[32], e[32], name[48];
    std::snprintf(d, sizeof d, "d%d", i % 10);
    std::snprintf(e, sizeof e, "e%d", i % 7);
    fs::path sub = dir / d / e;
    fs::create_directories(sub);
    static const char* kExt[] = {"txt", "txt", "bin", "jpg"};
    std::snprintf(name, sizeof name, "f%d.%s", i, kExt[i % 4]);
    std::string bytes;
    switch (i % 4) {
      case 0:
      case 1: bytes = text(rng, 2000 + rng() % 60000); break;
      case 2: bytes = noise(rng, 1000 + rng() % 30000); break;
      default: bytes = noise(rng, 5000 + rng() % 80000); break;
    }
    std::ofstream(sub / name, std::ios::binary) << bytes;
  }
  fs::create_directories(dir / "empty/inner");
  std::ofstream(dir / ".done") << "";
}

uintmax_t treeBytes(const fs::path& dir) {
  uintmax_t n = 0;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) n += e.file_size();
  return n;
}

// --- child modes ------------------------------------------------------------------

// The child's own time for the work alone (after the process and its libraries have
// started), written where VOR_ZIP_BENCH_WORK names.
struct WorkTimer {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  std::clock_t cpu = std::clock();
  ~WorkTimer() {
    const char* path = std::getenv("VOR_ZIP_BENCH_WORK");
    if (!path) return;
    double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    double c = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    if (FILE* f = std::fopen(path, "w")) {
      std::fprintf(f, "%f %f\n", w, c);
      std::fclose(f);
    }
  }
};

// The archive tool writes only inside the sandbox: the bench's folder is the sandbox.
bool sandboxAt(const fs::path& dir) {
  auto r = vor::Sandbox::setRoot(dir.string());
  if (!r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
  return r.ok();
}

int childPack(const std::string& dir, const std::string& out) {
  if (!sandboxAt(fs::path(out).parent_path())) return 1;
  WorkTimer timer;
  fs::remove(out);
  auto r = QXZipArchive::createZipFileAtPath(out, dir);
  if (!r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
  return r.ok() ? 0 : 1;
}

int childUnpack(const std::string& archive, const std::string& dir) {
  if (!sandboxAt(fs::path(dir).parent_path())) return 1;
  WorkTimer timer;
  auto r = QXZipArchive::unzipFileAtPath(archive, dir);
  if (!r) std::fprintf(stderr, "%s\n", r.error().message.c_str());
  return r.ok() ? 0 : 1;
}

// Each source to OUTDIR/<name> at `width` wide, JPEG quality `quality`.
int childImage(const std::string& outDir, int width, int quality, const std::vector<std::string>& sources) {
  if (!sandboxAt(fs::path(outDir).parent_path())) return 1;
  WorkTimer timer;
  for (const std::string& src : sources) {
    vor::Json options{{"width", width}, {"quality", quality}, {"format", "jpg"}};
    fs::path dir = fs::path(src).parent_path();
    KWPathUtil::setRuntimeRoots({dir.string(), dir.string(), dir.string(), dir.string()});
    options["src"] = "_documents/" + fs::path(src).filename().string();
    auto o = KXZCompressImgOptions::parseOptions(&options, nullptr, "");
    o.outputPath = (fs::path(outDir) / fs::path(src).filename()).string();
    std::ifstream in(src, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    auto r = kxz::encodeImage(o, bytes);
    if (!r) {
      std::fprintf(stderr, "image: %d %s\n", r.error().code, r.error().message.c_str());
      return 1;
    }
  }
  return 0;
}

struct Row {
  std::string what;
  Usage ours, ref;
};

Usage medianOf(const std::vector<Usage>& v) {
  std::vector<double> w, c;
  for (auto& u : v) w.push_back(u.wall), c.push_back(u.cpu());
  Usage m;
  m.wall = median(w);
  m.user = median(c);
  return m;
}

// `beforeOurs` and `beforeRef` clear each side's output before its run.
Usage gWork;  // ours, the work alone: medians of the last `measure`

bool measure(int runs, const std::string& ours, const std::string& ref, const std::string& beforeOurs,
             const std::string& beforeRef, Usage& o, Usage& r) {
  std::vector<Usage> a, b, work;
  const std::string workFile = fs::temp_directory_path() / "vor-zip-bench-work.txt";
  setenv("VOR_ZIP_BENCH_WORK", workFile.c_str(), 1);
  for (int i = 0; i < runs; ++i) {
    Usage u;
    if (!beforeOurs.empty() && std::system(beforeOurs.c_str()) != 0) return false;
    if (!timed(ours, u)) return false;
    a.push_back(u);
    Usage w;
    if (FILE* f = std::fopen(workFile.c_str(), "r")) {
      if (std::fscanf(f, "%lf %lf", &w.wall, &w.user) != 2) w = Usage{};
      std::fclose(f);
    }
    work.push_back(w);
    if (!beforeRef.empty() && std::system(beforeRef.c_str()) != 0) return false;
    if (!timed(ref, u)) return false;
    b.push_back(u);
  }
  o = medianOf(a);
  r = medianOf(b);
  gWork = medianOf(work);
  return true;
}

// Two lines: the whole processes, then our work alone (what our process spends before
// main, mostly loading libvips's hundred shared libraries as vipsthumbnail does, is left
// out; for images the work includes starting libvips) against the same reference figures.
void print(const std::string& what, const std::string& refName, const Usage& o, const Usage& r) {
  std::printf("%-30s ours %6.3f s wall %6.3f s cpu | %-13s %6.3f s wall %6.3f s cpu | ratio wall %.2fx cpu %.2fx\n",
              what.c_str(), o.wall, o.user, refName.c_str(), r.wall, r.user, r.wall > 0 ? o.wall / r.wall : 0,
              r.user > 0 ? o.user / r.user : 0);
  std::printf("%-30s work %6.3f s wall %6.3f s cpu | %-13s %6.3f s wall %6.3f s cpu | ratio wall %.2fx cpu %.2fx\n",
              "", gWork.wall, gWork.user, refName.c_str(), r.wall, r.user, r.wall > 0 ? gWork.wall / r.wall : 0,
              r.user > 0 ? gWork.user / r.user : 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--child-pack") return childPack(args[1], args[2]);
  if (args.size() == 3 && args[0] == "--child-unpack") return childUnpack(args[1], args[2]);
  if (args.size() >= 5 && args[0] == "--child-image") {
    return childImage(args[1], std::stoi(args[2]), std::stoi(args[3]), {args.begin() + 4, args.end()});
  }
  int runs = 5, files = 2000;
  fs::path dir = fs::temp_directory_path() / "vor-zip-bench";
  // `--smoke`: a small corpus and small photos in a folder of its own, one run, so that
  // CI sees the bench run.
  const bool smoke = std::find(args.begin(), args.end(), "--smoke") != args.end();
  if (smoke) {
    runs = 1, files = 20;
    dir = fs::temp_directory_path() / ("vor-zip-bench-smoke-" + std::to_string(::getpid()));
  }
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--runs") runs = std::stoi(args[i + 1]);
    else if (args[i] == "--dir") dir = args[i + 1];
    else if (args[i] == "--files") files = std::stoi(args[i + 1]);
  }
  const std::string self = fs::canonical("/proc/self/exe");
  fs::create_directories(dir);
  fs::path corpus = dir / "corpus";
  makeCorpus(corpus, files);
  std::printf("corpus: %d files, %.1f MB; %d runs each, medians\n", files, treeBytes(corpus) / 1e6, runs);

  Usage o, r;
  const std::string ours = (dir / "ours.zip").string(), info = (dir / "infozip.zip").string();
  if (!measure(runs, quote(self) + " --child-pack " + quote(corpus) + " " + quote(ours),
               "sh -c " + quote("cd " + corpus.string() + " && zip -r -q -n " + kStoredSuffixes + " " + info + " ."),
               "rm -f " + quote(ours), "rm -f " + quote(info), o, r)) {
    std::fprintf(stderr, "pack failed\n");
    return 1;
  }
  print("pack", "zip -r -n", o, r);
  std::printf("  archive sizes: ours %.1f MB, Info-ZIP %.1f MB\n", fs::file_size(ours) / 1e6, fs::file_size(info) / 1e6);

  const std::string outA = (dir / "unpack-ours").string(), outB = (dir / "unpack-unzip").string();
  if (!measure(runs, quote(self) + " --child-unpack " + quote(info) + " " + quote(outA),
               "unzip -q -o " + quote(info) + " -d " + quote(outB), "rm -rf " + quote(outA), "rm -rf " + quote(outB),
               o, r)) {
    std::fprintf(stderr, "unpack failed\n");
    return 1;
  }
  print("unpack (Info-ZIP's archive)", "unzip", o, r);

  // Eight photos per process, so that the work outweighs starting a process.
  const int kPhotos = smoke ? 2 : 8;
  const char* photoSize = smoke ? "800x600" : "4000x3000";
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  std::string list, plain;  // quoted for a command; bare inside the shell loop (no spaces)
  for (int i = 0; i < kPhotos; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo%d.jpg", i);
    const std::string photo = (photos / name).string();
    if (!fs::exists(photo)) {
      char gen[512];
      std::snprintf(gen, sizeof gen,
                    "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=%s:rate=1 -vf "
                    "hue=h=%d -frames:v 1 -q:v 2 '%s'",
                    photoSize, i * 40, photo.c_str());
      if (std::system(gen) != 0) return 1;
    }
    list += ' ';
    list += quote(photo);
    plain += ' ';
    plain += photo;
  }
  const fs::path outOurs = dir / "img-ours", outVips = dir / "img-vips", outMagick = dir / "img-magick";
  for (const auto& p : {outOurs, outVips, outMagick}) fs::create_directories(p);
  const std::string oursCmd = quote(self) + " --child-image " + quote(outOurs) + " 800 80" + list;
  if (!measure(runs, oursCmd,
               "vipsthumbnail" + list + " -s 800x -o " + quote(outVips.string() + "/%s.jpg[Q=80]"), "", "", o, r)) {
    std::fprintf(stderr, "image failed\n");
    return 1;
  }
  const std::string images = std::to_string(kPhotos) + " images " + photoSize + " -> 800 Q80";
  print(images, "vipsthumbnail", o, r);
  Usage o2, m;
  const std::string magick = "sh -c " + quote("for f in" + plain + "; do /usr/bin/convert \"$f\" -resize 800x -quality 80 " +
                                              outMagick.string() + "/\"$(basename \"$f\")\"; done");
  if (!measure(runs, oursCmd, magick, "", "", o2, m)) {
    std::fprintf(stderr, "image (convert) failed\n");
    return 1;
  }
  print(images, "convert", o2, m);
  std::printf("  first output's size: ours %ju B, vipsthumbnail %ju B, convert %ju B\n",
              fs::file_size(outOurs / "photo0.jpg"), fs::file_size(outVips / "photo0.jpg"),
              fs::file_size(outMagick / "photo0.jpg"));
  if (smoke) fs::remove_all(dir);
  return 0;
}
