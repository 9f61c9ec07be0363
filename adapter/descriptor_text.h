// The text of a USB descriptor string (an adapter's serial number or description), which any
// device plugged in chooses: the program shows it only as printable ASCII, so that it can
// reach neither a terminal as an escape sequence nor a record as anything but text, and so
// that what is shown names one text only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Printable ASCII (0x20..0x7E) as it is, but the backslash as `\\` and any other byte as
// `\xHH`: the text `\x1B` is shown `\\x1B`, the byte 0x1B `\x1B`.
std::string PrintableDescriptorText(std::string_view raw);
// The same cut to at most `length` characters, before an escape that would not fit whole.
std::string PrintableDescriptorText(std::string_view raw, std::size_t length);

// The text that PrintableDescriptorText shows as `shown`; nothing when it shows none so (a
// byte that is not printable, a backslash that starts no escape, `\x41` for "A").
std::optional<std::string> DescriptorTextOf(std::string_view shown);

// The serial number and the description as the FT_ calls give them, and so as the list, the
// events and the record show them: printable, cut to the 15 and 63 characters of a list
// record's fields.
std::string ShownSerialNumber(std::string_view raw);
std::string ShownDescription(std::string_view raw);

}  // namespace korvel
