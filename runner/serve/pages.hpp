// The server's pages: one HTML document per view, self-contained (inline
// CSS and SVG in the runner's drawing, no script, no outside URL), every
// name escaped.
#pragma once

#include <string>

#include "runner/serve/views.hpp"

namespace ixo::serve {

std::string overview_page(const Overview& view);
std::string compare_page(const CompareView& view);
std::string benchmark_page(const BenchmarkView& view);
std::string session_page(const SessionView& view);
std::string problem_page(const Problem& problem);

// Every page's document around its body: the head (viewport, the shared
// style sheet), a skip link, the navigation and <main>. Any page of the
// server calls it, so each reads the same on a phone and on paper.
std::string page_layout(const std::string& title, const std::string& body);
// A page of the server's drawing and navigation around `body`, its own
// `style` after the shared one: for pages that live beside this file's.
std::string page_document(const std::string& title, const std::string& style,
                          const std::string& body);

// "2026-12-21 06:50:08 UTC".
std::string utc_text(results::TimePoint time);

}  // namespace ixo::serve
