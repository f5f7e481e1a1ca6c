// Bytes from outside the runner (a benchmark's folder name, a module's
// output and standard error, the names in a saved report) as the terminal
// may show them: a control byte in them would move the cursor, set the
// window's title or colour the rest of the screen.
#pragma once

#include <string>
#include <string_view>

namespace ixo::bench {

// `text` with every control byte (C0, DEL, the C1 range U+0080 to U+009F)
// and every byte that starts no valid UTF-8 sequence shown as \xHH, so ESC
// reads \x1b; a backslash is shown as \\ so no name can pass for an escape.
// Printable text, UTF-8 included, comes back unchanged. With
// `keep_newlines`, a newline stays one, for text that is shown line by line.
std::string terminal_text(std::string_view text, bool keep_newlines = false);

}  // namespace ixo::bench
