/*
 * Holds one process-wide set of host hooks, created on first use and replaced as a whole by
 * install().
 */
#include "packages/editor/JWEditorCategory.h"

namespace {
JWEditorCategory& slot() {
  static JWEditorCategory* c = new JWEditorCategory();
  return *c;
}
}  // namespace

void JWEditorCategory::install(JWEditorCategory category) { slot() = std::move(category); }
const JWEditorCategory& JWEditorCategory::installed() { return slot(); }
// An empty cropMode counts as false.
bool JWEditorCategory::inCropMode() { return slot().cropMode && slot().cropMode(); }
