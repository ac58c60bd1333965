#pragma once
// The one JSON type of the program above the platform layer.

#include <nlohmann/json.hpp>

namespace ostrel {

// Objects keep the order in which their keys were written: records cross the bridge with their keys in
// the documented order.
using json = nlohmann::ordered_json;

}  // namespace ostrel
