"""What a page must be for a reader on any screen, checked in the browser
that rendered it: headings that never skip a level, tables with a caption,
a head row and column scopes, the first column kept in view while a wide
table scrolls, and a skip link to the content. Shared by the browser tests
of the report and of the server's pages."""

STRUCTURE = r"""
const problems = [];
let last = 0;
for (const h of document.querySelectorAll('h1,h2,h3,h4,h5,h6')) {
  const level = Number(h.tagName[1]);
  if (level > last + 1) problems.push(`${h.tagName} "${h.textContent.slice(0, 40)}" after H${last}`);
  last = level;
}
for (const t of document.querySelectorAll('table')) {
  const name = t.className || 'table';
  if (!t.caption) problems.push(`${name}: no caption`);
  if (!t.tHead) problems.push(`${name}: no thead`);
  for (const th of t.querySelectorAll('thead th'))
    if (th.getAttribute('scope') !== 'col') problems.push(`${name}: a heading without scope`);
  const first = t.querySelector('tbody tr > :first-child');
  if (first && getComputedStyle(first).position !== 'sticky')
    problems.push(`${name}: its first column scrolls away`);
  const box = t.parentElement;
  if (!box || getComputedStyle(box).overflowX !== 'auto') problems.push(`${name}: no scrolling box`);
}
const skip = document.querySelector('body > a.skip[href="#main"]');
if (!skip || !document.getElementById('main')) problems.push('no skip link to #main');
return problems;
"""


def structure_problems(driver):
    return driver.execute_script(STRUCTURE)


def printed_width(driver, width=700):
    """The page as printed on a sheet `width` CSS pixels wide (A4 portrait
    within its margins): [its width, the sheet's]."""
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": 1000, "deviceScaleFactor": 1,
                            "mobile": False})
    widths = driver.execute_script(
        "return [document.documentElement.scrollWidth, innerWidth]")
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})
    return widths
