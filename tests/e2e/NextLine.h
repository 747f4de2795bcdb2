// The program's next output line that a test waits for, skipping the others.
#pragma once

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/foundation/testing/HangBound.h"
#include "tests/e2e/VorlandProcess.h"

// The next line matching `pred` within `limit` lines (each waited for at most three
// minutes: a photo or a clip is slow to make under the sanitizers on a loaded machine);
// null when none does.
template <typename Pred>
nlohmann::ordered_json nextLine(VorlandProcess& p, Pred pred, int limit = 400) {
  for (int i = 0; i < limit; ++i) {
    auto line = p.readLine(vor::kTestHangBound);
    if (!line) break;
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(*line, nullptr, false);
    if (pred(j)) return j;
  }
  return nullptr;
}
