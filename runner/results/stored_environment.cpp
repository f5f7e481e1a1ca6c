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

namespace {

// Each kind of field takes a value of its own JSON type and ignores any
// other, so a field of another shape leaves its default.
void take(const nlohmann::json& v, std::string& into) {
  if (v.is_string()) into = v.get<std::string>();
}

void take(const nlohmann::json& v, int& into) {
  if (v.is_number_integer()) into = v.get<int>();
}

void take(const nlohmann::json& v, std::optional<std::string>& into) {
  if (v.is_string()) into = v.get<std::string>();
}

void take(const nlohmann::json& v, std::optional<bool>& into) {
  if (v.is_boolean()) into = v.get<bool>();
}

// The three load averages, each kept only where it is a number.
void take(const nlohmann::json& v, std::array<double, 3>& into) {
  if (!v.is_array() || v.size() != 3) return;
  for (std::size_t i = 0; i < 3; ++i) {
    if (v[i].is_number()) into[i] = v[i].get<double>();
  }
}

template <typename T>
void take_field(const nlohmann::json& object, const char* key, T& into) {
  if (const auto found = object.find(key); found != object.end()) take(*found, into);
}

}  // namespace

// Reads what it recognises and leaves the rest at its default, without
// throwing: a session written by a later runner may carry more or other keys.
std::optional<Environment> environment_from_json(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  Environment environment;
  take_field(json, "cpu_model", environment.cpu_model);
  take_field(json, "cpu_count", environment.cpu_count);
  take_field(json, "kernel", environment.kernel);
  take_field(json, "governor", environment.governor);
  take_field(json, "turbo", environment.turbo);
  take_field(json, "load_average", environment.load_average);
  take_field(json, "affinity", environment.affinity);
  return environment;
}

}  // namespace ixo::results
