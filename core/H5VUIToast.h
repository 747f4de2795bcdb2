// The core's toast. Headless: a shown toast is recorded (text and vertical alignment:
// 0 top, 1 centre, 2 bottom) so that tests and the page channel's peer can see it, and
// written to the diagnostic log. Safe from any thread.
#pragma once

#include <string>
#include <vector>

class H5VUIToast {
 public:
  struct Shown {
    std::string text;
    int verticalAlignment;
  };
  static void show(const std::string& text, int verticalAlignment);
  static std::vector<Shown> shownForTesting();
  static void resetForTesting();
};
