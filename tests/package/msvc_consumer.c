/*
 * A program of the Microsoft ABI with no C runtime, to link against mxk7.lib as
 * Microsoft's linker would (lld-link): exit status 0 once a call reached mxk7.dll.
 */
#include "mxk7.h"

int _fltused = 0; /* defined by Microsoft's C runtime, which is left out */
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

void mainCRTStartup(void) {
    ExitProcess(mxk7_position(10.0) == 1100 ? 0u : 1u);
}
