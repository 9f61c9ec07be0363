// Whether a serial port is open in another program, told without opening it: an open raises
// DTR and RTS and would reset a board that wires them to its reset pin.
#pragma once

#include <string>

namespace korvel {

// True when another process holds a lock on the port's device node (as KORVEL does, whoever
// runs it: /proc/locks shows every user's), or has the port open among the open files of the
// processes this user may look into (its own; every one for root). `procRoot` is "/proc"
// but in a test.
bool PortInUseByAnotherProgram(const std::string& node, const std::string& procRoot = "/proc");

}  // namespace korvel
