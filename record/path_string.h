// A file name as the platform's file calls take it: wide on Windows, bytes on Linux.
#pragma once

#include <string>

namespace korvel {

#ifdef _WIN32
using PathString = std::wstring;
#else
using PathString = std::string;
#endif

}  // namespace korvel
