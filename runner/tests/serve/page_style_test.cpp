// Every text colour of the pages' style sheets, as the pages ship them,
// read at 4.5:1 or more against its background: the rule's own background
// where it sets one, else the page's white. SVG text is every rule that
// sets a font size, its fill the colour.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "runner/report/history.hpp"
#include "runner/report/html.hpp"
#include "runner/results.hpp"
#include "runner/serve/pages.hpp"

namespace {

// WCAG's relative luminance of "#rgb" or "#rrggbb".
double luminance(std::string hex) {
  hex.erase(0, 1);
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  double sum = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double c = std::stoi(hex.substr(2 * i, 2), nullptr, 16) / 255.0;
    sum += weights[i] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}

double contrast(const std::string& a, const std::string& b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

struct Pair {
  std::string selector, text, background;
};

std::string style_of(const std::string& page) {
  const auto open = page.find("<style>");
  const auto close = page.find("</style>");
  if (open == std::string::npos || close == std::string::npos) return "";
  return page.substr(open + 7, close - open - 7);
}

// Each innermost rule's text colour and the background it is read on.
std::vector<Pair> text_colours(const std::string& css) {
  static const std::regex rule(R"(([^{}]+)\{([^{}]*)\})");
  static const std::regex colour(R"((?:^|;)color:(#[0-9a-fA-F]{3,6})\b)");
  static const std::regex fill(R"((?:^|;)fill:(#[0-9a-fA-F]{3,6})\b)");
  static const std::regex ground(R"((?:^|;)background(?:-color)?:(#[0-9a-fA-F]{3,6})\b)");
  std::vector<Pair> pairs;
  for (auto it = std::sregex_iterator(css.begin(), css.end(), rule); it != std::sregex_iterator();
       ++it) {
    const std::string selector = (*it)[1], body = (*it)[2];
    std::smatch text, back;
    const bool svg_text = body.find("font-size") != std::string::npos;
    if (!std::regex_search(body, text, colour) &&
        !(svg_text && std::regex_search(body, text, fill))) {
      continue;
    }
    const std::string background = std::regex_search(body, back, ground) ? back[1].str() : "#fff";
    pairs.push_back({selector, text[1], background});
  }
  return pairs;
}

TEST(PageStyleTest, TheContrastMeasureReadsKnownPairs) {
  const struct {
    const char *a, *b;
    double ratio;
  } known[] = {{"#000", "#fff", 21.0},
               {"#fff", "#fff", 1.0},
               {"#777", "#fff", 4.48},
               {"#767676", "#ffffff", 4.54},
               {"#e07b28", "#fff", 2.99}};
  for (const auto& k : known) EXPECT_NEAR(contrast(k.a, k.b), k.ratio, 0.01) << k.a << " " << k.b;
  // A dull rule is found and flagged, so the test below can fail.
  const auto found = text_colours(".x{color:#999}.y{fill:#aaa;font-size:9px}.z{fill:#aaa}");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_LT(contrast(found[0].text, found[0].background), 4.5);
}

TEST(PageStyleTest, EveryTextColourOfEveryPageReadsAtFourAndAHalfToOne) {
  const std::vector<std::pair<std::string, std::string>> sheets = {
      {"server's pages", style_of(ixo::serve::page_layout("t", ""))},
      {"--html report", style_of(ixo::bench::render_html(ixo::bench::Results{}))},
      {"history --html", style_of(ixo::bench::render_history_html({}, {}, nullptr))},
  };
  for (const auto& [page, css] : sheets) {
    ASSERT_FALSE(css.empty()) << page;
    const std::vector<Pair> pairs = text_colours(css);
    // The verdicts and the plots' text are all among them (and the badges,
    // but for the history page, which has none).
    EXPECT_GE(pairs.size(), page == "history --html" ? 8u : 15u) << page;
    bool badge_b = false;
    for (const Pair& p : pairs) {
      badge_b = badge_b || p.selector == ".key.b";
      EXPECT_GE(contrast(p.text, p.background), 4.5)
          << page << ": " << p.selector << " " << p.text << " on " << p.background;
    }
    // The badges are the runner's and the server's; the history page has none.
    if (page != "history --html") {
      EXPECT_TRUE(badge_b) << page << ": the B badge's colours were not read";
    }
  }
}

}  // namespace
