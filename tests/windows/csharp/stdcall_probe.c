/* stdcall_probe.dll (x86 only): calls a window procedure the way a strict caller may, and says
 * by how much the stack pointer came back off. user32, on Windows and under Wine, calls window
 * procedures through a frame that puts the stack pointer back, so a procedure of the wrong
 * convention (cdecl, which leaves its 16 bytes of arguments on the stack) goes unnoticed there;
 * any other caller that relies on the stdcall contract is thrown off. Built by
 * scripts/dotnet-test.sh:
 *   i686-w64-mingw32-gcc -shared -O1 -o stdcall_probe.dll stdcall_probe.c */
#include <stdint.h>

/* int StdcallDrift(proc, hwnd, message, wParam, lParam): the bytes that the call left on the
 * stack (0 for a stdcall procedure); the stack pointer is restored either way. */
__asm__(
    ".text\n"
    ".globl _StdcallDrift\n"
    "_StdcallDrift:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    movl %esp, %esi\n"
    "    pushl 24(%ebp)\n"
    "    pushl 20(%ebp)\n"
    "    pushl 16(%ebp)\n"
    "    pushl 12(%ebp)\n"
    "    call *8(%ebp)\n"
    "    movl %esi, %eax\n"
    "    subl %esp, %eax\n"
    "    movl %esi, %esp\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");

int StdcallDrift(void* procedure, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

__declspec(dllexport) int __cdecl ProbeWindowProcedure(void* procedure, void* window, uint32_t message, uintptr_t wParam,
                                                       intptr_t lParam) {
    return StdcallDrift(procedure, window, message, wParam, lParam);
}
