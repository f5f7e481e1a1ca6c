// A session's machine kept as one JSON text, so a new field needs no new
// column; a text that does not parse reads back as no environment.
#include <nlohmann/json.hpp>

#include "runner/results/store.hpp"

namespace ixo::results {

std::string environment_to_json(const Environment& environment) {
  nlohmann::json json = {
      {"cpu_model", environment.cpu_model},
      {"cpu_count", environment.cpu_count},
      {"kernel", environment.kernel},
      {"governor", environment.governor ? nlohmann::json(*environment.governor) : nullptr},
      {"turbo", environment.turbo ? nlohmann::json(*environment.turbo) : nullptr},
      {"load_average", environment.load_average},
      {"affinity", environment.affinity},
  };
  // A CPU model is whatever the kernel says; invalid UTF-8 is kept visible
  // rather than refused.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads what it recognises and leaves the rest at its default, without
// throwing: a session written by a later runner may carry more or other keys.
std::optional<Environment> environment_from_json(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto field = [&](const char* key) -> const nlohmann::json* {
    const auto found = json.find(key);
    return found == json.end() ? nullptr : &*found;
  };
  Environment environment;
  if (const auto* v = field("cpu_model"); v && v->is_string()) environment.cpu_model = *v;
  if (const auto* v = field("cpu_count"); v && v->is_number_integer()) {
    environment.cpu_count = v->get<int>();
  }
  if (const auto* v = field("kernel"); v && v->is_string()) environment.kernel = *v;
  if (const auto* v = field("governor"); v && v->is_string()) environment.governor = *v;
  if (const auto* v = field("turbo"); v && v->is_boolean()) environment.turbo = v->get<bool>();
  if (const auto* v = field("load_average"); v && v->is_array() && v->size() == 3) {
    for (std::size_t i = 0; i < 3; ++i) {
      if ((*v)[i].is_number()) environment.load_average[i] = (*v)[i].get<double>();
    }
  }
  if (const auto* v = field("affinity"); v && v->is_string()) environment.affinity = *v;
  return environment;
}

}  // namespace ixo::results
