#pragma once

#include <windows.h>

namespace ovelund {

// The console control handler that armed interrupt handling sets: Ctrl+C
// and Ctrl+Break cancel the run, as an interrupt does; closing the console,
// logging off and shutting down cancel it too and hold the handler's thread
// (and with it the process, which Windows ends once the handler returns)
// until the handling is released. TRUE for the events it takes.
BOOL WINAPI handleConsoleEvent(DWORD event);

}  // namespace ovelund
