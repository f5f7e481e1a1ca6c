// The same views as JSON, under /api/ (docs/serve.md gives the schema).
// Raised on any change a reader must know of.
#pragma once

#include <string>

#include "runner/serve/views.hpp"

namespace ixo::serve {

inline constexpr int kApiSchemaVersion = 1;

std::string overview_json(const Overview& view);
std::string compare_json(const CompareView& view);
std::string benchmark_json(const BenchmarkView& view);
std::string session_json(const SessionView& view);
std::string problem_json(const Problem& problem);
// What /api answers: the endpoints and their parameters.
std::string index_json();

}  // namespace ixo::serve
