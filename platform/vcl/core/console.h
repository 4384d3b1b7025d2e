// Lines for the operator's terminal: standard output and standard error.
#pragma once

#include <cstdio>
#include <string_view>

namespace vcl {

// Any thread. Writes text to stream and flushes it. A reader that has gone away (a closed
// pipe or terminal) loses the text but never ends the program: SIGPIPE is held back for the
// write, and one that the write raised is taken away again.
void WriteConsoleText(std::FILE* stream, std::string_view text);

}  // namespace vcl
