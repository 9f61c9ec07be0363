/*
 * Turns fuzz input into tty descriptions and back. ReadTree takes whatever bytes come and reduces
 * them into range, while WriteTree accepts only values already in range and checks names, sizes
 * and device numbers. Both must keep the same field order, since the format has no markers to find
 * a field by.
 */
#include "fuzz/sysfs_tree.h"

#include "fuzz/check.h"

namespace korvel::fuzz {

bool IsUsb(TtyKind kind) {
  return kind == TtyKind::UsbFtdi || kind == TtyKind::UsbOtherDriver ||
         kind == TtyKind::UsbNoDriver;
}

std::vector<TtyDescription> ReadTree(ScriptReader& script) {
  // Modulo 9: a byte of 8 gives eight ttys, a byte of 9 gives none.
  std::vector<TtyDescription> ttys(script.U8() % (kMaxTtys + 1));
  for (TtyDescription& tty : ttys) {
    tty.kind = static_cast<TtyKind>(script.U8() % kTtyKinds);
    tty.name = "tty";
    for (std::uint8_t byte : script.Bytes(script.U8() % (kMaxNameCharacters + 1))) {
      const bool known = kNameCharacters.find(static_cast<char>(byte)) != std::string_view::npos;
      // A byte outside the set picks by remainder: 'a' is 97, 97 % 16 is 1, so it becomes 'S'.
      tty.name += known ? static_cast<char>(byte) : kNameCharacters[byte % kNameCharacters.size()];
    }
    if (IsUsb(tty.kind)) {
      tty.usbDevice = script.U8() % kUsbDevices;
      const std::uint8_t mask = script.U8();
      for (std::size_t i = 0; i < kAttributeCount; ++i) {
        // Bit i stands for kAttributeNames[i]: a mask of 0x09 gives idVendor and serial. The top
        // three bits are ignored.
        tty.hasAttribute[i] = (mask >> i) & 1;
        if (tty.hasAttribute[i]) {
          const std::vector<std::uint8_t> bytes = script.Bytes(script.U8());
          tty.attributes[i].assign(bytes.begin(), bytes.end());
        }
      }
    }
    tty.node = static_cast<NodeKind>(script.U8() % kNodeKinds);
  }
  return ttys;
}

// Only what ReadTree reads back the same is written.
void WriteTree(ScriptWriter& script, const std::vector<TtyDescription>& ttys) {
  FUZZ_CHECK(ttys.size() <= kMaxTtys);
  script.U8(static_cast<std::uint8_t>(ttys.size()));
  for (const TtyDescription& tty : ttys) {
    FUZZ_CHECK(tty.name.rfind("tty", 0) == 0 && tty.name.size() <= 3 + kMaxNameCharacters);
    // The search starts after "tty", whose lower-case letters are not in the set.
    FUZZ_CHECK(tty.name.find_first_not_of(kNameCharacters, 3) == std::string::npos);
    script.U8(static_cast<std::uint8_t>(tty.kind));
    script.U8(static_cast<std::uint8_t>(tty.name.size() - 3));
    script.Bytes({tty.name.begin() + 3, tty.name.end()});
    if (IsUsb(tty.kind)) {
      FUZZ_CHECK(tty.usbDevice < kUsbDevices);
      script.U8(tty.usbDevice);
      std::uint8_t mask = 0;
      for (std::size_t i = 0; i < kAttributeCount; ++i) {
        if (tty.hasAttribute[i]) mask = static_cast<std::uint8_t>(mask | (1 << i));
      }
      script.U8(mask);
      // The attributes follow the complete mask, because ReadTree needs it to know which ones
      // come.
      for (std::size_t i = 0; i < kAttributeCount; ++i) {
        if (!tty.hasAttribute[i]) continue;
        // The length goes into one byte: 256 would be written as 0, and the text would be read
        // back as later fields.
        FUZZ_CHECK(tty.attributes[i].size() <= 0xFF);
        script.U8(static_cast<std::uint8_t>(tty.attributes[i].size()));
        script.Bytes({tty.attributes[i].begin(), tty.attributes[i].end()});
      }
    }
    script.U8(static_cast<std::uint8_t>(tty.node));
  }
}

}  // namespace korvel::fuzz
