// One style sheet for the runner's page and the server's, so both read
// alike on a phone, a laptop and paper.
#include "runner/report/page_style.hpp"

#include "runner/report/html_text.hpp"

namespace ixo::bench::page {

// Each rule that sets a text colour on a coloured ground sets both in the
// same rule, so the contrast of every pair can be read off the sheet.
const char* const kBaseStyle =
    "*{box-sizing:border-box}"
    "body{font-family:sans-serif;color:#222;background:#fff;line-height:1.35}"
    "h1,h2,h3,p,li,dd,code,pre{overflow-wrap:anywhere}"
    ".skip{position:absolute;left:-999em;top:.4em}"
    ".skip:focus{left:.5em;color:#0645ad;background:#fff;padding:.2em .5em;z-index:2}"
    ".scroll{overflow-x:auto;max-width:100%;margin:.5em 0 1.2em}"
    ".scroll table{margin:0}"
    "table{border-collapse:collapse}"
    // A caption as wide as its table would scroll away with it; it stays
    // in the box, wrapped to the screen.
    "caption{caption-side:top;text-align:left;font-weight:bold;padding:.2em 0;color:#222;"
    "position:sticky;left:0;max-width:calc(100vw - 2em)}"
    "thead th{border-bottom:2px solid #999}"
    "tbody th{font-weight:normal}"
    // The benchmark stays in view while the rest of a wide row scrolls.
    "th:first-child,td:first-child{position:sticky;left:0;z-index:1;color:#222;"
    "background:#fff}"
    ".summary-box{border:1px solid #bbb;padding:.4em .9em;margin:.8em 0}"
    ".summary-box ul{margin:.3em 0;padding-left:1.2em}"
    ".summary-box h2{margin-top:.3em}"
    ".passed{color:#1b7a36;font-weight:bold}.gate-failed{color:#b0281a;font-weight:bold}"
    ".key{display:inline-block;padding:0 .4em;border-radius:2px;font-weight:bold}"
    ".key.a{color:#fff;background:#3b6fb6}.key.b{color:#fff;background:#b45309}"
    ".key.c{color:#fff;background:#8a55b5}.key.d{color:#fff;background:#1e7d72}"
    ".key.e{color:#fff;background:#8c6d31}"
    "@media print{"
    "body{margin:0;max-width:none;padding:0;font-size:9pt}"
    "nav,.skip,.metric-links{display:none}"
    ".scroll{overflow:visible}"
    "table{width:100%;font-size:8pt}"
    "td,th{white-space:normal!important;overflow-wrap:anywhere;padding:.1em .3em}"
    // A heading breaks between words only, so "benchmark" stays one.
    "th{overflow-wrap:normal}"
    "th:first-child,td:first-child{position:static}"
    "svg.plot{min-width:0}"
    "section,svg,tr,.failure{break-inside:avoid}"
    // Badges and marks keep their colours on paper: a printer that drops
    // backgrounds would leave white letters on white.
    "*{print-color-adjust:exact;-webkit-print-color-adjust:exact}"
    ".key{border:1px solid #222}"
    "}";

const char* const kSkipLink = "<a class=\"skip\" href=\"#main\">Skip to the content</a>\n";

std::string table_open(std::string_view css_class, std::string_view caption,
                       const std::vector<std::string>& headings) {
  std::string out = "<div class=\"scroll\"><table";
  if (!css_class.empty()) out += " class=\"" + std::string(css_class) + "\"";
  out += ">\n";
  if (!caption.empty()) out += "<caption>" + escape_html(caption) + "</caption>\n";
  out += "<thead><tr>";
  for (const std::string& h : headings) out += "<th scope=\"col\">" + escape_html(h) + "</th>";
  return out + "</tr></thead>\n<tbody>\n";
}

const char* const kTableClose = "</tbody>\n</table></div>\n";

std::string plot_box(std::string_view svg) {
  return "<div class=\"scroll plot-box\">" + std::string(svg) + "</div>\n";
}

}  // namespace ixo::bench::page
