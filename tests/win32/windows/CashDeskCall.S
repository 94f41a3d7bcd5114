// How the cash desk calls into paysync.dll and its packages: the `register`
// convention of its run-time library, with its x87 control word $1332, a
// stack aligned to 4 bytes only, and sentinel values in the registers the
// callee must keep. The exceptions the run-time library raises
// ($0EEDFADE) are caught in an SEH frame of ours, as the host's
// try..except does it: unwind the frames above ours, then resume here.
//
//   int CallRegister(const TRegisterCall* call, TRegisterOutcome* outcome)
//
// returns 1 when such an exception was caught, 0 after a normal return.
// Not reentrant: one call at a time, as the host makes them.

    .intel_syntax noprefix

// TRegisterCall (CashDesk.h)
    .set CALL_PROC, 0
    .set CALL_EAX, 4
    .set CALL_EDX, 8
    .set CALL_ECX, 12
    .set CALL_STACK, 16
    .set CALL_STACK_WORDS, 20
    .set CALL_MISALIGN, 24

// TRegisterOutcome (CashDesk.h)
    .set OUT_EAX, 0
    .set OUT_EBX, 4
    .set OUT_ESI, 8
    .set OUT_EDI, 12
    .set OUT_EBP, 16
    .set OUT_ESP_DELTA, 20
    .set OUT_CONTROL_WORD, 24
    .set OUT_RAISED, 28
    .set OUT_EXC_FLAGS, 32
    .set OUT_EXC_ARG_COUNT, 36
    .set OUT_EXC_ARGS, 40
    .set OUT_RAISE_CONTROL_WORD, 68
    .set OUT_LOADED_CONTROL_WORD, 72
    .set OUT_STATUS_WORD, 76
    .set OUT_TAG_WORD, 80

    .set SENTINEL_EBX, 0x0B0B0B0B
    .set SENTINEL_ESI, 0x51515151
    .set SENTINEL_EDI, 0xD1D1D1D1
    .set SENTINEL_EBP, 0x0EB0EB0E

    .data
    .p2align 2
gEntryEsp: .long 0      // ESP with our caller's registers saved
gFrameEsp: .long 0      // ESP with our SEH record on top
gArgsEsp: .long 0       // ESP before the stack parameters were pushed
gCall: .long 0
gOutcome: .long 0
gProc: .long 0
gEax: .long 0
gEbx: .long 0
gEsi: .long 0
gEdi: .long 0
gEbp: .long 0
gEsp: .long 0
gOwnControlWord: .word 0
gHostControlWord: .word 0x1332
gAfterControlWord: .word 0
gLoadedControlWord: .word 0
    .p2align 2
gFpuEnvironment: .space 28

    .text
    .globl _CallRegister
    .def _CallRegister; .scl 2; .type 32; .endef
    .p2align 4
_CallRegister:
    push ebp
    push ebx
    push esi
    push edi
    mov eax, [esp+20]
    mov [gCall], eax
    mov eax, [esp+24]
    mov [gOutcome], eax
    mov dword ptr [eax+OUT_RAISED], 0
    mov [gEntryEsp], esp
    fnstcw word ptr [gOwnControlWord]

    // Our SEH record: previous record, handler.
    and esp, -16
    push OFFSET _CashDeskExceptHandler
    push dword ptr fs:[0]
    mov fs:[0], esp
    mov [gFrameEsp], esp

    // Take the alignment away that the callee must not rely on.
    mov eax, [gCall]
    sub esp, [eax+CALL_MISALIGN]
    mov [gArgsEsp], esp

    // Stack parameters in declaration order: the last one is pushed last.
    mov ecx, [eax+CALL_STACK_WORDS]
    mov esi, [eax+CALL_STACK]
    xor edx, edx
1:  cmp edx, ecx
    jge 2f
    push dword ptr [esi+edx*4]
    inc edx
    jmp 1b
2:
    mov edi, [eax+CALL_PROC]
    mov [gProc], edi
    mov edx, [eax+CALL_EDX]
    mov ecx, [eax+CALL_ECX]
    mov eax, [eax+CALL_EAX]
    mov ebx, SENTINEL_EBX
    mov esi, SENTINEL_ESI
    mov edi, SENTINEL_EDI
    mov ebp, SENTINEL_EBP
    fldcw word ptr [gHostControlWord]
    fnstcw word ptr [gLoadedControlWord]    // as the FPU reads it back
    call dword ptr [gProc]

    // Everything as the callee left it, before we touch anything.
    mov [gEax], eax
    mov [gEbx], ebx
    mov [gEsi], esi
    mov [gEdi], edi
    mov [gEbp], ebp
    mov [gEsp], esp
    fnstcw word ptr [gAfterControlWord]
    fnstenv [gFpuEnvironment]               // masks everything: the control word is read already
    mov edx, [gOutcome]
    movzx eax, word ptr [gFpuEnvironment+4]
    mov [edx+OUT_STATUS_WORD], eax
    movzx eax, word ptr [gFpuEnvironment+8]
    mov [edx+OUT_TAG_WORD], eax
    mov eax, [gEax]
    mov [edx+OUT_EAX], eax
    mov eax, [gEbx]
    mov [edx+OUT_EBX], eax
    mov eax, [gEsi]
    mov [edx+OUT_ESI], eax
    mov eax, [gEdi]
    mov [edx+OUT_EDI], eax
    mov eax, [gEbp]
    mov [edx+OUT_EBP], eax
    mov eax, [gEsp]
    sub eax, [gArgsEsp]
    mov [edx+OUT_ESP_DELTA], eax
    movzx eax, word ptr [gAfterControlWord]
    mov [edx+OUT_CONTROL_WORD], eax
    movzx eax, word ptr [gLoadedControlWord]
    mov [edx+OUT_LOADED_CONTROL_WORD], eax

.Lresume:
    mov esp, [gFrameEsp]
    pop dword ptr fs:[0]
    mov esp, [gEntryEsp]
    fnclex
    fldcw word ptr [gOwnControlWord]
    mov edx, [gOutcome]
    mov eax, [edx+OUT_RAISED]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// The handler of our SEH record (cdecl): ExceptionRecord, EstablisherFrame,
// ContextRecord, DispatcherContext.
    .p2align 4
_CashDeskExceptHandler:
    mov eax, [esp+4]
    test dword ptr [eax+4], 6               // unwinding: nothing to do
    jnz .Lsearch
    cmp dword ptr [eax], 0x0EEDFADE
    jne .Lsearch
    mov edx, [gOutcome]
    fnstcw word ptr [gAfterControlWord]
    movzx ecx, word ptr [gAfterControlWord]
    mov [edx+OUT_RAISE_CONTROL_WORD], ecx
    movzx ecx, word ptr [gLoadedControlWord]
    mov [edx+OUT_LOADED_CONTROL_WORD], ecx
    mov ecx, [eax+4]
    mov [edx+OUT_EXC_FLAGS], ecx
    mov ecx, [eax+16]
    mov [edx+OUT_EXC_ARG_COUNT], ecx
    xor ecx, ecx
3:  cmp ecx, 7
    jge 4f
    push dword ptr [eax+20+ecx*4]
    pop dword ptr [edx+OUT_EXC_ARGS+ecx*4]
    inc ecx
    jmp 3b
4:
    mov dword ptr [edx+OUT_RAISED], 1
    // Unwind every frame above ours, then go on after the call.
    mov ecx, [esp+8]
    push 0
    push eax
    push OFFSET .Lresume
    push ecx
    call dword ptr [__imp__RtlUnwind@16]
    jmp .Lresume
.Lsearch:
    mov eax, 1                              // ExceptionContinueSearch
    ret
