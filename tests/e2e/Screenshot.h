// The window's picture taken through the channel's "screenshot" system line, for
// end-to-end tests: the line is answered only when it fails, and the file is written
// whole under its name at the end.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/PNGPicture.h"
#include "tests/e2e/VorlandProcess.h"

// Other lines read meanwhile are passed to `seen`, when given.
template <typename Seen>
Picture screenshot(VorlandProcess& p, const std::string& file, int id, Seen seen) {
  std::filesystem::remove(file);
  p.send(R"({"id":)" + std::to_string(id) + R"(,"system":"screenshot","file":")" + file + R"("})");
  Picture pic;
  // Each read waits a little: the whole bounds a hang (a loaded machine is slow to
  // picture its pages), never a speed.
  for (int i = 0; i < 1800 && pic.rgb.empty(); ++i) {
    if (auto line = p.readLine(std::chrono::milliseconds(100))) {
      nlohmann::ordered_json j = nlohmann::ordered_json::parse(*line, nullptr, false);
      EXPECT_FALSE(j.is_object() && j.value("id", 0) == id) << *line;
      seen(j);
    }
    if (std::filesystem::exists(file)) pic = readPNG(file);
  }
  return pic;
}

inline Picture screenshot(VorlandProcess& p, const std::string& file, int id) {
  return screenshot(p, file, id, [](const nlohmann::ordered_json&) {});
}

// The share of the picture's pixels `is` holds for, 0 to 1.
template <typename Is>
double shareOf(const Picture& pic, Is is) {
  if (pic.rgb.empty()) return 0;
  size_t n = 0;
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) n += is(pic.at(x, y)) ? 1 : 0;
  }
  return static_cast<double>(n) / (static_cast<double>(pic.width) * pic.height);
}
