// The program's entry under DOS: one segment for code, data and stack, a clean
// 32-bit stack pointer, zeroed BSS, an initialised FPU, static constructors,
// then main; its result is the exit status.
    .code16gcc
    .section .startup, "ax"
    .globl _start
_start:
    cli
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    // The compiled code addresses the stack through ESP: its upper half must be 0.
    movl $__stack_top, %esp
    sti
    cld

    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb

    fninit

    movw $__init_array_start, %si
1:  cmpw $__init_array_end, %si
    jae 2f
    movl (%si), %eax
    pushw %si
    calll *%eax
    popw %si
    addw $4, %si
    jmp 1b
2:
    calll main
    movb $0x4C, %ah
    int $0x21

    .section .note.GNU-stack, "", @progbits
