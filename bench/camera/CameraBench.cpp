// The camera's photo compression against vipsthumbnail, side by side in one run.
//
//   camera_bench [--runs R] [--dir DIR] [--smoke]
//
// A generated 12-megapixel photo (the simulated camera's own test pattern, 3024x4032
// shown, stored sideways with EXIF orientation 6 as a phone's portrait photo is) is
// written as the camera writes a shot at its default resolution ("1280*720": long side
// 1280 pixels, JPEG quality 0.8). Ours: this program in a child mode that takes the
// photo's bytes as the shutter gives them (an image decoded on use) and writes it with
// the camera's own steps (KXCamera::writePhoto). Theirs: `vipsthumbnail -s 1280` at
// quality 80 (also upright, metadata stripped). Every side is its own process under
// /usr/bin/time, run in turn: wall and CPU time and peak memory, medians of R runs
// (default 5), and the ratios ours / vipsthumbnail (below 1.0 is cheaper). For
// comparison, the camera's steps on the photo decoded whole first (as the shutter gave
// it before it decoded on use). `--smoke`: a small photo in a folder of its own, one run,
// so that CI sees the bench run.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "plugins/camera/KXCamera.h"
#include "platform/foundation/Sandbox.h"
#include "platform/photos/PHMediaGenerator.h"
#include "platform/ui/UIImage.h"

namespace fs = std::filesystem;

namespace {

struct Usage {
  double cpu = 0, wall = 0, peakMiB = 0;
};

std::string quote(const std::string& s) { return "'" + s + "'"; }

bool timed(const std::string& command, Usage& out) {
  std::string timing = fs::temp_directory_path() / "vor-camera-bench-time.txt";
  std::string cmd = "/usr/bin/time -f '%U %S %e %M' -o " + quote(timing) + " " + command + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  FILE* f = std::fopen(timing.c_str(), "r");
  if (!f) return false;
  double user = 0, system = 0, kib = 0;
  bool ok = std::fscanf(f, "%lf %lf %lf %lf", &user, &system, &out.wall, &kib) == 4;
  std::fclose(f);
  out.cpu = user + system;
  out.peakMiB = kib / 1024;
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The child mode: the shot as the camera writes it; `whole`: from the photo decoded
// whole first, as the shutter gave it before it decoded on use.
int childWrite(const std::string& photo, const std::string& out, bool whole) {
  // The camera writes only inside the sandbox, as the program's is set at its start.
  if (auto r = vor::Sandbox::setRoot(fs::path(out).parent_path().string()); !r.ok()) {
    std::fprintf(stderr, "cannot use %s as the sandbox: %s\n", fs::path(out).parent_path().c_str(), r.error().message.c_str());
    return 1;
  }
  std::ifstream in(photo, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  rt::Ref<UIImage> image = whole ? UIImage::imageWithData(bytes) : UIImage::imageWithDataDecodingOnUse(std::move(bytes));
  if (!image) return 1;
  // The camera's defaults: resolution 4 ("1280*720"), the original (compressMode 1), JPEG.
  return KXCamera::writePhoto(std::move(image), 4, 1, 1, out).ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--child-write") return childWrite(args[1], args[2], false);
  if (args.size() == 3 && args[0] == "--child-write-whole") return childWrite(args[1], args[2], true);
  int runs = 5;
  fs::path dir = fs::temp_directory_path() / "vor-camera-bench";
  const bool smoke = std::find(args.begin(), args.end(), "--smoke") != args.end();
  if (smoke) {
    runs = 1;
    dir = fs::temp_directory_path() / ("vor-camera-bench-smoke-" + std::to_string(::getpid()));
  }
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--runs") runs = std::stoi(args[i + 1]);
    else if (args[i] == "--dir") dir = args[i + 1];
  }
  fs::create_directories(dir);
  const std::string photo = (dir / "photo.jpg").string();
  if (!fs::exists(photo)) {
    auto made = vor::photos::generateMedia(PHAsset::Kind::JPEG, {{"width", smoke ? 756 : 3024}, {"height", smoke ? 1008 : 4032}, {"orientation", 6}},
                                           photo);
    if (!made.ok()) {
      std::fprintf(stderr, "the photo could not be made: %s\n", made.error().message.c_str());
      return 1;
    }
  }
  const std::string self = fs::canonical("/proc/self/exe");
  const std::string ours = quote(self) + " --child-write " + quote(photo) + " " + quote((dir / "ours.jpg").string());
  const std::string whole = quote(self) + " --child-write-whole " + quote(photo) + " " + quote((dir / "whole.jpg").string());
  const std::string theirs = "vipsthumbnail " + quote(photo) + " -s 1280 -o " + quote((dir / "vips.jpg").string() + "[Q=80,strip]");
  std::vector<double> ow, oc, om, tw, tc, tm, ww, wc, wm;
  for (int r = 0; r < runs; ++r) {
    Usage a, b, c;
    const std::tuple<const char*, const std::string*, Usage*> sides[] = {
        {"the camera", &ours, &a}, {"vipsthumbnail", &theirs, &b}, {"the camera, the photo decoded whole", &whole, &c}};
    for (auto [side, command, usage] : sides) {
      if (!timed(*command, *usage)) {
        std::fprintf(stderr, "a run of %s failed: %s\n", side, command->c_str());
        return 1;
      }
    }
    ow.push_back(a.wall), oc.push_back(a.cpu), om.push_back(a.peakMiB);
    tw.push_back(b.wall), tc.push_back(b.cpu), tm.push_back(b.peakMiB);
    ww.push_back(c.wall), wc.push_back(c.cpu), wm.push_back(c.peakMiB);
  }
  auto ours1280 = UIImage::imageWithContentsOfFile((dir / "ours.jpg").string());
  auto vips1280 = UIImage::imageWithContentsOfFile((dir / "vips.jpg").string());
  std::printf("a %s photo to 1280 pixels at quality 80; medians of %d runs\n", smoke ? "small" : "12-megapixel", runs);
  std::printf("  camera         %6.3f s wall %6.3f s cpu %6.1f MiB peak (%dx%d)\n", median(ow), median(oc), median(om),
              ours1280 ? ours1280->pixelWidth() : 0, ours1280 ? ours1280->pixelHeight() : 0);
  std::printf("  vipsthumbnail  %6.3f s wall %6.3f s cpu %6.1f MiB peak (%dx%d)\n", median(tw), median(tc), median(tm),
              vips1280 ? vips1280->pixelWidth() : 0, vips1280 ? vips1280->pixelHeight() : 0);
  std::printf("  ratio          wall %.2f  cpu %.2f  peak %.2f\n", median(ow) / median(tw), median(oc) / median(tc),
              median(om) / median(tm));
  std::printf("  decoded whole  %6.3f s wall %6.3f s cpu %6.1f MiB peak: ratio wall %.2f cpu %.2f peak %.2f\n",
              median(ww), median(wc), median(wm), median(ww) / median(tw), median(wc) / median(tc),
              median(wm) / median(tm));
  if (smoke) fs::remove_all(dir);
  return 0;
}
