// The five exports of the Windows DLL in the host's `register` convention:
// the first three 32-bit parameters in EAX, EDX and ECX, the rest pushed left
// to right (the last one nearest the return address) and removed by us on
// return; a Boolean result in AL; EBX, ESI, EDI and EBP preserved.
//
// Each entry keeps the host's registers and its x87 control word (Delphi
// runs with $1332, which unmasks invalid operation, zero divide and
// overflow), loads $037F (all masked) and a 16-byte aligned stack, and calls
// its C++ half (WinExports.cpp):
//
//     Half(eax, edx, ecx, address of the stack parameters)
//
// On the way out it clears the exception flags our code left (fnclex) before
// the host's control word comes back, so that nothing traps in the host.
// A half that returns a host Exception object gets it raised from here, the
// outermost frame, the way the host raises its own: RaiseException with code
// $0EEDFADE, EXCEPTION_NONCONTINUABLE and seven arguments (raise address,
// object, EBX, ESI, EDI, EBP, ESP).

    .intel_syntax noprefix

    .section .rdata,"dr"
    .p2align 1
kOwnControlWord:
    .word 0x037F

    .text

// Frame: [ebp-4] EBX, [ebp-8] ESI, [ebp-12] EDI, [ebp-16] the host's control word.
.macro ENTER_FROM_HOST
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    sub esp, 4
    fnstcw word ptr [ebp-16]
    fldcw word ptr [kOwnControlWord]
    and esp, -16
    sub esp, 16
    mov [esp], eax
    mov [esp+4], edx
    mov [esp+8], ecx
    lea eax, [ebp+8]
    mov [esp+12], eax
.endm

.macro LEAVE_TO_HOST popBytes
    lea esp, [ebp-12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret \popBytes
.endm

// A procedure whose half returns the object to raise, or 0.
.macro REGISTER_PROC name, half, popBytes
    .globl _\name
    .def _\name; .scl 2; .type 32; .endef
    .p2align 4
_\name:
    ENTER_FROM_HOST
    call _\half
    fnclex
    fldcw word ptr [ebp-16]
    test eax, eax
    jnz .Lraise_\name
    LEAVE_TO_HOST \popBytes
.Lraise_\name:
    mov ebx, [ebp-4]
    mov esi, [ebp-8]
    mov edi, [ebp-12]
    mov ecx, esp
    push ecx                        // ESP
    push ebp                        // EBP
    push edi                        // EDI
    push esi                        // ESI
    push ebx                        // EBX
    push eax                        // the Exception object
    push OFFSET .Lraised_\name      // the raise address
    mov ecx, esp
    push ecx                        // lpArguments
    push 7                          // nNumberOfArguments
    push 1                          // EXCEPTION_NONCONTINUABLE
    push 0x0EEDFADE
    call dword ptr [__imp__RaiseException@16]
.Lraised_\name:
    int3                            // a noncontinuable exception never comes back
.endm

// A function whose half never fails; its result goes back in EAX (AL).
.macro REGISTER_FUNC name, half, popBytes
    .globl _\name
    .def _\name; .scl 2; .type 32; .endef
    .p2align 4
_\name:
    ENTER_FROM_HOST
    call _\half
    fnclex
    fldcw word ptr [ebp-16]
    LEAVE_TO_HOST \popBytes
.endm

    REGISTER_PROC SinhTakeInfoProcbyDoc, PaysyncSinhTakeInfoProcbyDoc, 48
    REGISTER_PROC SyncTaxInfoProc, PaysyncSyncTaxInfoProc, 56
    REGISTER_FUNC TestDB, PaysyncTestDB, 0
    REGISTER_PROC FreeSyncDll, PaysyncFreeSyncDll, 0
    REGISTER_PROC InitSyncDLL, PaysyncInitSyncDLL, 8
