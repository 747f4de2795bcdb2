// Page data: JSON with insertion order kept, since some answers fix their key order.
#pragma once

#include <nlohmann/json.hpp>

namespace vor {
using Json = nlohmann::ordered_json;
}
