// The picks' photo work against the reference tools, side by side in one run, the sides
// interleaved (A B A B ...) so that the machine's load falls on every side alike.
//
//   picker_bench [--runs R] [--dir DIR] [--program PATH]
//
// Compression: eight generated 12-megapixel photos (4032x3024 JPEGs) go to 1440x1080
// JPEGs at quality 50 (the gallery's 0.5): ours in one process (the encoded-data road
// the gallery takes, and the decoded-image road), `vipsthumbnail -s 1440x1080` in one
// process, ImageMagick `convert -define jpeg:size=2880x2160 -resize 1440x1080 -quality
// 50` one process per photo, as it is used (the size hint, twice the target as its
// documentation advises, lets libjpeg decode at a fraction of the size, as vips does).
//
// Picks through the program: one of those photos is the library's photo of a simulated
// device; `vorland --stdio` (the recording engine) picks it through the gallery's
// picker (the exported, compressed file) and with a crop size of 300x200 through the
// crop editor (confirmed at once). The time is from the world line that picks the
// photo to the pick's answer; the reference is `convert` making the same file from the
// photo (a centred 3:2 crop scaled to 300x200 at quality 80 for the crop). Each run
// starts a fresh program and library, so the photo is read for the first time.
//
// Every side is its own process; wall and CPU time (the compression sides, under
// /usr/bin/time), medians of R runs, and the ratio ours / reference (below 1.0 is
// faster).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchTiming.h"
#include "packages/photopicker/UIImage+QX_LubanCompress.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using bench::median;
using bench::quote;
using bench::timed;
using bench::Usage;

// One side's samples and their medians.
struct Side {
  Side(std::string n, std::function<std::optional<Usage>()> o) : name(std::move(n)), once(std::move(o)) {}
  std::string name;
  std::function<std::optional<Usage>()> once;
  std::vector<double> wall, cpu;
  Usage result() const {
    Usage u;
    u.wall = median(wall);
    u.user = median(cpu);
    return u;
  }
};

// Runs every side once per round, round after round.
bool interleaved(int runs, std::vector<Side*> sides) {
  for (int r = 0; r < runs; ++r) {
    for (Side* s : sides) {
      auto u = s->once();
      if (!u) {
        std::fprintf(stderr, "%s failed\n", s->name.c_str());
        return false;
      }
      s->wall.push_back(u->wall);
      s->cpu.push_back(u->cpu());
    }
  }
  return true;
}

std::function<std::optional<Usage>()> command(std::string cmd) {
  return [cmd]() -> std::optional<Usage> {
    Usage u;
    if (!timed(cmd, u)) return std::nullopt;
    return u;
  };
}

int child(bool decoded, const std::string& outDir, const std::vector<std::string>& sources) {
  for (const std::string& src : sources) {
    std::ifstream in(src, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    auto out = decoded ? QX_LubanCompress::dataWithOriginalImage(UIImage::imageWithData(bytes), 0.5)
                       : QX_LubanCompress::dataWithOriginalData(bytes, 0.5);
    if (!out) return 1;
    std::ofstream(fs::path(outDir) / fs::path(src).filename(), std::ios::binary)
        .write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
  }
  return 0;
}

// The program on pipes: lines in, lines out.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::vector<std::string> all = args;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Program() {
    if (in_ >= 0) ::close(in_);
    while (line(std::chrono::seconds(60))) {
    }
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool send(const std::string& l) {
    std::string text = l + "\n";
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The next line of output, or nothing at its end or after `limit`.
  std::optional<std::string> line(std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (out_ < 0 || left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        return std::nullopt;
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // Waits for the line holding `text`; false when the output ends or stalls first.
  bool until(const std::string& text) {
    while (auto l = line(std::chrono::seconds(120))) {
      if (l->find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
};

// An application with the gallery whose device's library holds `photo`.
void writeApp(const fs::path& app, const std::string& photo, int width, int height) {
  fs::create_directories(app / "www");
  std::ofstream(app / "manifest.json") << R"({"id":"pickbench","name":"Picks","launch_path":"index.html",)"
                                          R"("features":{"Gallery":{"class":"KXGallery"},"Cache":{"class":"KXCache"}}})";
  std::ofstream(app / "www" / "index.html") << "<title>picks</title>";
  std::ofstream(app / "device.json")
      << R"({"photos":{"authorization":{"readWrite":"authorized","addOnly":"authorized"},"assets":[)"
      << R"({"id":"IMG_4032","kind":"jpeg","width":)" << width << R"(,"height":)" << height << R"(,"file":")" << photo
      << R"("}]}})";
}

// One pick through the program: the time from the world line that picks the photo to
// the pick's answer.
std::function<std::optional<Usage>()> pick(const std::string& program, const fs::path& dir, bool crop) {
  return [program, dir, crop]() -> std::optional<Usage> {
    fs::remove_all(dir / "sandbox");
    Program p({program, "--stdio", "--engine", "recording", "--await-limit", "600", "--app", (dir / "app").string(),
               "--sandbox", (dir / "sandbox").string()});
    if (!p.started()) return std::nullopt;
    std::string options = crop ? R"({"crop":{"width":300,"height":200}})" : R"({"maximum":1,"sizeType":["compressed"]})";
    // The program is up once it answers; the picker is up once the pick line may act.
    p.send(R"({"id":1,"feature":"Cache","action":"calculate","args":["up"],"await":"up"})");
    if (!p.until("\"up\"")) return std::nullopt;
    p.send(R"({"id":2,"feature":"Gallery","action":"pick","args":["pick",)" + options + "]}");
    auto start = Clock::now();
    p.send(R"({"id":3,"world":"photos","pick":["IMG_4032"]})");
    if (crop) p.send(R"({"id":4,"world":"dialog","tap":3})");
    if (!p.until("\"callback\":\"pick\",\"status\":1")) return std::nullopt;
    Usage u;
    u.wall = std::chrono::duration<double>(Clock::now() - start).count();
    return u;
  };
}

void print(const char* what, const Usage& o, const char* ref, const Usage& r, bool cpu = true) {
  std::printf("%-22s %6.3f s wall", what, o.wall);
  if (cpu) std::printf(" %6.3f s cpu", o.user);
  std::printf(" | %-14s %6.3f s wall", ref, r.wall);
  if (cpu) std::printf(" %6.3f s cpu", r.user);
  std::printf(" | ratio wall %.2fx", r.wall > 0 ? o.wall / r.wall : 0);
  if (cpu) std::printf(" cpu %.2fx", r.user > 0 ? o.user / r.user : 0);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && (args[0] == "--child-data" || args[0] == "--child-image")) {
    return child(args[0] == "--child-image", args[1], {args.begin() + 2, args.end()});
  }
  int runs = 3;
  fs::path dir = fs::temp_directory_path() / "vor-picker-bench";
  std::string program = PICKER_BENCH_PROGRAM;
  // `--smoke`: two small photos in a folder of its own, one run, so that CI sees the
  // bench run.
  const bool smoke = std::find(args.begin(), args.end(), "--smoke") != args.end();
  if (smoke) {
    runs = 1;
    dir = fs::temp_directory_path() / ("vor-picker-bench-smoke-" + std::to_string(::getpid()));
  }
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--runs") runs = std::stoi(args[i + 1]);
    else if (args[i] == "--dir") dir = args[i + 1];
    else if (args[i] == "--program") program = args[i + 1];
  }
  const std::string self = fs::canonical("/proc/self/exe");
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  std::string list, plain;
  const int count = smoke ? 2 : 8;
  const std::string size = smoke ? "1008x756" : "4032x3024";
  for (int i = 0; i < count; ++i) {
    const std::string photo = (photos / ("photo" + std::to_string(i) + ".jpg")).string();
    if (!fs::exists(photo)) {
      std::string gen = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + size + ":rate=1 -vf hue=h=" +
                        std::to_string(i * 40) + " -frames:v 1 -q:v 2 " + quote(photo);
      if (std::system(gen.c_str()) != 0) return 1;
    }
    list += " " + quote(photo);
    plain += " " + photo;
  }
  const fs::path outData = dir / "out-data", outImage = dir / "out-image", outVips = dir / "out-vips",
                 outMagick = dir / "out-magick", outPick = dir / "out-pick";
  for (const auto& p : {outData, outImage, outVips, outMagick, outPick}) fs::create_directories(p);

  Side data{"ours (encoded data)", command(quote(self) + " --child-data " + quote(outData) + list)};
  Side image{"ours (decoded image)", command(quote(self) + " --child-image " + quote(outImage) + list)};
  Side vips{"vipsthumbnail",
            command("vipsthumbnail" + list + " -s 1440x1080 -o " + quote(outVips.string() + "/%s.jpg[Q=50]"))};
  Side magick{"convert", command("sh -c " + quote("for f in" + plain +
                                                   "; do /usr/bin/convert -define jpeg:size=2880x2160 \"$f\" -resize "
                                                   "1440x1080 -quality 50 " +
                                                   outMagick.string() + "/\"$(basename \"$f\")\"; done"))};
  if (!interleaved(runs, {&data, &image, &vips, &magick})) return 1;
  std::printf("%d photos %s -> 1440x1080 Q50, medians of %d interleaved runs\n", count, size.c_str(), runs);
  print("ours (encoded data)", data.result(), "vipsthumbnail", vips.result());
  print("ours (encoded data)", data.result(), "convert", magick.result());
  print("ours (decoded image)", image.result(), "vipsthumbnail", vips.result());
  print("ours (decoded image)", image.result(), "convert", magick.result());
  std::printf("  first output's size: ours %ju B, vipsthumbnail %ju B, convert %ju B\n",
              fs::file_size(outData / "photo0.jpg"), fs::file_size(outVips / "photo0.jpg"),
              fs::file_size(outMagick / "photo0.jpg"));

  const std::string photo = (photos / "photo0.jpg").string();
  writeApp(dir / "app", photo, smoke ? 1008 : 4032, smoke ? 756 : 3024);
  Side exportPick{"gallery export", pick(program, dir, false)};
  Side exportRef{"convert", command("/usr/bin/convert -define jpeg:size=2880x2160 " + quote(photo) +
                                    " -resize 1440x1080 -quality 50 " + quote((outPick / "export.jpg").string()))};
  Side cropPick{"crop editor", pick(program, dir, true)};
  Side cropRef{"convert", command("/usr/bin/convert -define jpeg:size=600x400 " + quote(photo) +
                                  " -resize 300x200^ -gravity center -extent 300x200 -quality 80 " +
                                  quote((outPick / "crop.jpg").string()))};
  if (!interleaved(runs, {&exportPick, &exportRef, &cropPick, &cropRef})) return 1;
  std::printf("one photo %s picked through the program (%s), medians of %d interleaved runs\n", size.c_str(),
              program.c_str(), runs);
  print("gallery export", exportPick.result(), "convert", exportRef.result(), false);
  print("crop editor 300x200", cropPick.result(), "convert", cropRef.result(), false);
  if (smoke) fs::remove_all(dir);
  return 0;
}
