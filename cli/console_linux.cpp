#include <unistd.h>

#include "cli/console.h"

namespace korvel::cli {

bool IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

}  // namespace korvel::cli
