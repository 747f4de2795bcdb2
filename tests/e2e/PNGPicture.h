// A PNG's pixels for end-to-end tests, decoded by the ffmpeg command (the tests'
// media tool), as RGB rows.
#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

struct Picture {
  int width = 0, height = 0;
  std::string rgb;  // empty when the file could not be read
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<size_t>(y) * width + x) * 3;
  }
};

inline Picture readPNG(const std::string& file) {
  Picture p;
  std::ifstream in(file, std::ios::binary);
  std::string head(24, '\0');
  if (!in.read(head.data(), 24) || head.compare(1, 3, "PNG") != 0) return p;
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
           (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
  };
  p.width = static_cast<int>(be32(16));
  p.height = static_cast<int>(be32(20));
  std::string cmd = "ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt rgb24 -";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return p;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) p.rgb.append(buf, n);
  ::pclose(f);
  if (p.rgb.size() != static_cast<size_t>(p.width) * p.height * 3) p.rgb.clear();
  return p;
}
