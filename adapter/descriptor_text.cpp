#include "adapter/descriptor_text.h"

#include <cstdio>
#include <cstring>

namespace korvel {
namespace {

std::string Printable(unsigned char byte) {
  if (byte >= 0x20 && byte <= 0x7E) return std::string(1, static_cast<char>(byte));
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02X", byte);
  return escape;
}

}  // namespace

std::string PrintableDescriptorText(const std::string& raw) {
  std::string text;
  for (const char c : raw) text += Printable(static_cast<unsigned char>(c));
  return text;
}

void CopyPrintableDescriptorText(const char* raw, std::size_t rawSize, char* field,
                                 std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < rawSize && raw[i] != '\0'; ++i) {
    const std::string next = Printable(static_cast<unsigned char>(raw[i]));
    if (text.size() + next.size() >= size) break;
    text += next;
  }
  std::memcpy(field, text.c_str(), text.size() + 1);
}

}  // namespace korvel
