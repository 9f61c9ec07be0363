#include "cli/terminal_text.h"

#include <vector>

namespace korvel::cli {
namespace {

bool Continues(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte where the column `columns` of `text` begins; text.size() when it has no more.
std::size_t ByteOfColumn(const std::string& text, std::size_t columns) {
  std::size_t byte = 0;
  for (std::size_t column = 0; byte < text.size(); ++byte) {
    if (Continues(text[byte])) continue;
    if (column++ == columns) break;
  }
  return byte;
}

}  // namespace

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (const char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

std::size_t Columns(const std::string& text) {
  std::size_t columns = 0;
  for (const char c : text) columns += !Continues(c);
  return columns;
}

std::string FitLine(const std::string& line, std::size_t width) {
  if (width == 0) return line;
  return line.substr(0, ByteOfColumn(line, width - 1));
}

std::string WrapWords(const std::string& text, std::size_t width, const std::string& indent) {
  // Too narrow for the indent and a character: not wrapped at all.
  const std::size_t room = width > Columns(indent) + 1 ? width - 1 : 0;
  std::string wrapped;
  std::vector<std::string> lines = SplitLines(text);
  if (lines.size() > 1 && lines.back().empty()) lines.pop_back();  // the text's own line end
  for (const std::string& line : lines) {
    std::string current = indent;
    bool wordsOnLine = false;
    std::size_t start = 0;
    while (start <= line.size()) {
      // A word in brackets stays with the one before it: "SOLVAN_EN (H:0231)" is one name.
      std::size_t end = line.find(' ', start);
      while (end != std::string::npos && end > start && line.compare(end, 2, " (") == 0) {
        end = line.find(' ', end + 1);
      }
      if (end == std::string::npos) end = line.size();
      std::string word = line.substr(start, end - start);
      start = end + 1;
      if (word.empty()) {
        if (!wordsOnLine && end < line.size()) current += ' ';  // the line's own indent
        continue;
      }
      const std::string joined = current + (wordsOnLine ? " " : "") + word;
      if (room == 0 || Columns(joined) <= room || !wordsOnLine) {
        current = joined;
      } else {
        wrapped += current + "\n";
        current = indent + word;
      }
      wordsOnLine = wordsOnLine || !word.empty();
      // A word longer than a whole line goes on lines of its own, cut where they end.
      while (room > 0 && Columns(current) > room) {
        const std::size_t cut = ByteOfColumn(current, room);
        wrapped += current.substr(0, cut) + "\n";
        current = indent + current.substr(cut);
      }
    }
    wrapped += current + "\n";
  }
  return wrapped;
}

}  // namespace korvel::cli
