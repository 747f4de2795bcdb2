// The picks' 1080-point photo compression against the reference tools, side by side in
// one run.
//
//   picker_bench [--runs R] [--dir DIR]
//
// Eight generated 12-megapixel photos (4032x3024 JPEGs) go to 1440x1080 JPEGs at
// quality 50 (the gallery's 0.5): ours in one process (the encoded-data road the
// gallery takes, and the decoded-image road), `vipsthumbnail -s 1440x1080` in one
// process, ImageMagick `convert -resize 1440x1080 -quality 50` one process per photo, as
// it is used. Every side runs as its own process under /usr/bin/time; wall and CPU
// time, medians of R runs, and the ratio ours / reference (below 1.0 is faster).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/picker/UIImage+QX_LubanCompress.h"

namespace fs = std::filesystem;

namespace {

struct Usage {
  double user = 0, system = 0, wall = 0;
  double cpu() const { return user + system; }
};

std::string quote(const std::string& s) { return "'" + s + "'"; }

bool timed(const std::string& command, Usage& out) {
  std::string timing = fs::temp_directory_path() / "vor-picker-bench-time.txt";
  std::string cmd = "/usr/bin/time -f '%U %S %e' -o " + quote(timing) + " " + command + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  FILE* f = std::fopen(timing.c_str(), "r");
  if (!f) return false;
  bool ok = std::fscanf(f, "%lf %lf %lf", &out.user, &out.system, &out.wall) == 3;
  std::fclose(f);
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool measure(int runs, const std::string& command, Usage& m) {
  std::vector<double> w, c;
  for (int i = 0; i < runs; ++i) {
    Usage u;
    if (!timed(command, u)) return false;
    w.push_back(u.wall);
    c.push_back(u.cpu());
  }
  m.wall = median(w);
  m.user = median(c);
  return true;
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

void print(const char* what, const Usage& o, const char* ref, const Usage& r) {
  std::printf("%-22s %6.3f s wall %6.3f s cpu | %-14s %6.3f s wall %6.3f s cpu | ratio wall %.2fx cpu %.2fx\n", what,
              o.wall, o.user, ref, r.wall, r.user, r.wall > 0 ? o.wall / r.wall : 0, r.user > 0 ? o.user / r.user : 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && (args[0] == "--child-data" || args[0] == "--child-image")) {
    return child(args[0] == "--child-image", args[1], {args.begin() + 2, args.end()});
  }
  int runs = 3;
  fs::path dir = fs::temp_directory_path() / "vor-picker-bench";
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--runs") runs = std::stoi(args[i + 1]);
    else if (args[i] == "--dir") dir = args[i + 1];
  }
  const std::string self = fs::canonical("/proc/self/exe");
  const fs::path photos = dir / "photos";
  fs::create_directories(photos);
  std::string list, plain;
  for (int i = 0; i < 8; ++i) {
    const std::string photo = (photos / ("photo" + std::to_string(i) + ".jpg")).string();
    if (!fs::exists(photo)) {
      std::string gen = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=4032x3024:rate=1 -vf hue=h=" +
                        std::to_string(i * 40) + " -frames:v 1 -q:v 2 " + quote(photo);
      if (std::system(gen.c_str()) != 0) return 1;
    }
    list += " " + quote(photo);
    plain += " " + photo;
  }
  const fs::path outData = dir / "out-data", outImage = dir / "out-image", outVips = dir / "out-vips",
                 outMagick = dir / "out-magick";
  for (const auto& p : {outData, outImage, outVips, outMagick}) fs::create_directories(p);
  Usage data, image, vips, magick;
  bool ok = measure(runs, quote(self) + " --child-data " + quote(outData) + list, data) &&
            measure(runs, quote(self) + " --child-image " + quote(outImage) + list, image) &&
            measure(runs, "vipsthumbnail" + list + " -s 1440x1080 -o " + quote(outVips.string() + "/%s.jpg[Q=50]"), vips) &&
            measure(runs, "sh -c " + quote("for f in" + plain + "; do /usr/bin/convert \"$f\" -resize 1440x1080 -quality 50 " +
                                           outMagick.string() + "/\"$(basename \"$f\")\"; done"),
                    magick);
  if (!ok) {
    std::fprintf(stderr, "a side failed\n");
    return 1;
  }
  std::printf("8 photos 4032x3024 -> 1440x1080 Q50, medians of %d runs\n", runs);
  print("ours (encoded data)", data, "vipsthumbnail", vips);
  print("ours (encoded data)", data, "convert", magick);
  print("ours (decoded image)", image, "vipsthumbnail", vips);
  print("ours (decoded image)", image, "convert", magick);
  std::printf("  first output's size: ours %ju B, vipsthumbnail %ju B, convert %ju B\n",
              fs::file_size(outData / "photo0.jpg"), fs::file_size(outVips / "photo0.jpg"),
              fs::file_size(outMagick / "photo0.jpg"));
  return 0;
}
