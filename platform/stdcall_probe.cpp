#include "platform/stdcall_probe.h"

// The thunk below is written in assembly because no C++ construct can observe the stack pointer
// across a call: it is the whole reason this file exists, and the only compiler-specific code in
// it. (With MSVC the same body would be an __declspec(naked) function with __asm.)
//
//   int32_t bc_probe_call(const void* entry, const int32_t* args, int32_t count,
//                         int32_t* bytesPopped)   -- cdecl
//
// It saves the registers every x86 convention preserves, pushes args[count-1] ... args[0] so
// that args[0] is the first argument, records ESP, calls entry, and stores how far ESP moved
// while entry ran: 4 * count for a stdcall callee, 0 for a cdecl one. ESP is then restored from
// EBP, which every callee preserves, so the stack is whole whichever convention entry used.
// The call frame information (.cfi_*) lets a C++ exception that entry throws unwind through the
// thunk to its caller's handlers.
extern "C" std::int32_t bc_probe_call(const void* entry, const std::int32_t* args,
                                      std::int32_t count, std::int32_t* bytesPopped);

__asm__(".text\n"
        ".globl _bc_probe_call\n"
        ".def _bc_probe_call; .scl 2; .type 32; .endef\n"
        "_bc_probe_call:\n"
        "    .cfi_startproc\n"
        "    pushl %ebp\n"
        "    .cfi_def_cfa_offset 8\n"
        "    .cfi_offset %ebp, -8\n"
        "    movl  %esp, %ebp\n"
        "    .cfi_def_cfa_register %ebp\n"
        "    pushl %ebx\n"
        "    .cfi_offset %ebx, -12\n"
        "    pushl %esi\n"
        "    .cfi_offset %esi, -16\n"
        "    pushl %edi\n"
        "    .cfi_offset %edi, -20\n"
        "    movl  12(%ebp), %esi\n" // args
        "    movl  16(%ebp), %ecx\n" // count
        "1:  testl %ecx, %ecx\n"
        "    jle   2f\n"
        "    decl  %ecx\n"
        "    pushl (%esi,%ecx,4)\n"
        "    jmp   1b\n"
        "2:  movl  %esp, %edi\n" // ESP at the call; EDI survives it in every convention
        "    call  *8(%ebp)\n"
        "    movl  %esp, %ecx\n"
        "    subl  %edi, %ecx\n"
        "    movl  20(%ebp), %edx\n"
        "    movl  %ecx, (%edx)\n"
        "    leal  -12(%ebp), %esp\n"
        "    popl  %edi\n"
        "    popl  %esi\n"
        "    popl  %ebx\n"
        "    popl  %ebp\n"
        "    .cfi_def_cfa %esp, 4\n"
        "    ret\n"
        "    .cfi_endproc\n");

//   int32_t bc_call3_keeping_stack(const void* entry, int32_t a, int32_t b, int32_t c) -- cdecl
//
// The same without the count and the measure: pushes c, b, a, calls entry, restores ESP from EBP.
__asm__(".text\n"
        ".globl _bc_call3_keeping_stack\n"
        ".def _bc_call3_keeping_stack; .scl 2; .type 32; .endef\n"
        "_bc_call3_keeping_stack:\n"
        "    .cfi_startproc\n"
        "    pushl %ebp\n"
        "    .cfi_def_cfa_offset 8\n"
        "    .cfi_offset %ebp, -8\n"
        "    movl  %esp, %ebp\n"
        "    .cfi_def_cfa_register %ebp\n"
        "    pushl 20(%ebp)\n" // c
        "    pushl 16(%ebp)\n" // b
        "    pushl 12(%ebp)\n" // a
        "    call  *8(%ebp)\n"
        "    movl  %ebp, %esp\n"
        "    popl  %ebp\n"
        "    .cfi_def_cfa %esp, 4\n"
        "    ret\n"
        "    .cfi_endproc\n");

namespace bc::platform {

ProbedCall CallProbingStack(const void* entry, const std::int32_t* args, int argCount) {
    ProbedCall call;
    call.result = bc_probe_call(entry, args, argCount, &call.bytesPopped);
    return call;
}

} // namespace bc::platform
