// Text fitted to a terminal's width. A column is one character: a UTF-8 sequence counts once,
// and is never cut in two. Width 0 means the width is not known: nothing is cut or wrapped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvel::cli {

// The lines of `text`, "\n" or "\r\n" between them; after a last line end, an empty line.
std::vector<std::string> SplitLines(const std::string& text);

// The columns `text` takes on one line.
std::size_t Columns(const std::string& text);

// `line` cut to fewer than `width` columns: a line that fills the last column would send the
// cursor onto the next line on some consoles, and a redraw in place would start there.
std::string FitLine(const std::string& line, std::size_t width);

// Each line of `text` ("\n" or "\r\n" between them) after `indent`, wrapped between words to
// fit the width as FitLine has it; a word in brackets stays on the line of the word before it,
// and a word longer than a line is cut there. Ends with "\n",
// one only when `text` ends with one.
std::string WrapWords(const std::string& text, std::size_t width, const std::string& indent);

}  // namespace korvel::cli
