#include "adapter/descriptor_text.h"

#include <cstdio>

#include "adapter/d2xx.h"

namespace korvel {
namespace {

std::string Printable(unsigned char byte) {
  if (byte == '\\') return "\\\\";
  if (byte >= 0x20 && byte <= 0x7E) return std::string(1, static_cast<char>(byte));
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  return escape;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PrintableDescriptorText(std::string_view raw) {
  return PrintableDescriptorText(raw, std::string::npos);
}

std::string PrintableDescriptorText(std::string_view raw, std::size_t length) {
  std::string text;
  for (const char c : raw) {
    const std::string next = Printable(static_cast<unsigned char>(c));
    if (next.size() > length - text.size()) break;
    text += next;
  }
  return text;
}

std::optional<std::string> DescriptorTextOf(std::string_view shown) {
  std::string raw;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      raw += shown[i];
    } else if (shown.substr(i, 2) == "\\\\") {
      raw += '\\';
      ++i;
    } else if (shown.size() - i >= 4 && shown[i + 1] == 'x' && HexDigit(shown[i + 2]) >= 0 &&
               HexDigit(shown[i + 3]) >= 0) {
      raw += static_cast<char>(HexDigit(shown[i + 2]) << 4 | HexDigit(shown[i + 3]));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  // Only the one form the text is shown in reads back: not `\x41`, nor a raw control byte.
  if (PrintableDescriptorText(raw) != shown) return std::nullopt;
  return raw;
}

std::string ShownSerialNumber(std::string_view raw) {
  return PrintableDescriptorText(raw, sizeof FT_DEVICE_LIST_INFO_NODE::SerialNumber - 1);
}

std::string ShownDescription(std::string_view raw) {
  return PrintableDescriptorText(raw, sizeof FT_DEVICE_LIST_INFO_NODE::Description - 1);
}

}  // namespace korvel
