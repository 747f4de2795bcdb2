// Base of the core's own objects.
#pragma once

#include <string>

#include "runtime/Class.h"

class KXObject : public rt::Object {
  RT_DECLARE(KXObject)

  KXObject() = default;

  // A new random UUID text ("8-4-4-4-12" upper-case hex); `prefix` goes in front.
  static std::string genUUID(const std::string& prefix = {});
};
