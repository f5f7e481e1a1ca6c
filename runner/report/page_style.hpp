// What every page of the runner and of the server shares besides its plots:
// the tables' boxes (a wide table scrolls inside its own box, its first
// column kept in view, so no page is wider than a phone's screen), their
// head and caption, the skip link, the A/B badges and the print style that
// fits tables to the paper. Every text colour here and in svg::kPlotStyle
// reads at 4.5:1 or more on its background; a test measures each one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ixo::bench::page {

// The shared style sheet; a page adds its own rules after it.
extern const char* const kBaseStyle;

// The skip link that opens <body>, to the <main id="main"> after the
// page's navigation.
extern const char* const kSkipLink;

// A table's opening: its scrolling box, class, caption and a head row of
// column headings (each <th scope="col">), then <tbody>. Caption and
// headings are plain text, escaped here.
std::string table_open(std::string_view css_class, std::string_view caption,
                       const std::vector<std::string>& headings);
// Its end: </tbody>, </table> and the box.
extern const char* const kTableClose;

// A plot in a box of its own, which scrolls on a screen narrower than the
// plot's least width rather than shrinking its text out of reading.
std::string plot_box(std::string_view svg);

}  // namespace ixo::bench::page
