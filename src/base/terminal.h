#pragma once

#include <cstddef>

namespace ovelund {

// Whether standard error is a terminal.
bool standardErrorIsTerminal();

// Whether standard error is a terminal that draws a status line: one that
// takes the escape sequences that erase and redraw it.
bool standardErrorTakesStatusLine();

// The width in columns of the terminal on standard error, read anew on each
// call, so that it follows the window; 0 when it tells none.
std::size_t standardErrorColumns();

}  // namespace ovelund
