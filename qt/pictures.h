// The program's pictures, compiled in from resources/ as Qt resources.
#pragma once

namespace korvel {

inline constexpr char kLogoPicture[] = ":/korvel/logo.bmp";    // 160 x 46, 16 colours
inline constexpr char kProgramIcon[] = ":/korvel/korvel.ico";  // 32 x 32 and 16 x 16

}  // namespace korvel
