// The pixel size of an image or video file as ffprobe reads it ("640x480"; empty when
// it cannot), so tests check what a player or viewer would see.
#pragma once

#include <cstdio>
#include <string>

inline std::string size(const std::string& path) {
  std::string cmd = "ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x '" + path + "' 2>/dev/null";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[128];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
