// The text of a USB descriptor string (an adapter's serial number or description), which any
// device plugged in chooses: it enters the program only as printable ASCII, so that it can
// reach neither a terminal as an escape sequence nor a record as anything but text.
#pragma once

#include <cstddef>
#include <string>

namespace korvel {

// Printable ASCII (0x20..0x7E) as it is and any other byte as `\xNN`; printable text stays
// as it is, so the text may pass here more than once.
std::string PrintableDescriptorText(const std::string& raw);

// The same into a zero-terminated field of `size` bytes, cut before an escape that would not
// fit whole.
void CopyPrintableDescriptorText(const char* raw, std::size_t rawSize, char* field,
                                 std::size_t size);

}  // namespace korvel
