// The program's own interrupt handlers, in plain 16-bit code.
//
// key_watch_handler sits in front of the keyboard interrupt (INT 09h): every
// key press (a make code, Shift, Ctrl, Alt and the lock keys included; not a
// release, not a prefix or acknowledgement byte) sets key_watch_pressed, and
// the previous handler then does the usual work, so the key still reaches the
// BIOS buffer.
//
// break_handler answers Ctrl+C/Ctrl+Break (INT 23h) by letting DOS carry on:
// the program does not end.
    .code16
    .section .text.interrupt_handlers, "ax"

    .globl key_watch_handler
key_watch_handler:
    pushw %ax
    inb $0x60, %al
    testb $0x80, %al
    jnz 1f
    movb $1, %cs:key_watch_pressed
1:  popw %ax
    ljmp *%cs:key_watch_previous

    .globl break_handler
break_handler:
    iret

    .section .data.interrupt_handlers, "aw"
    .globl key_watch_pressed
key_watch_pressed:
    .byte 0
    .balign 2
    .globl key_watch_previous
key_watch_previous:
    .word 0, 0

    .section .note.GNU-stack, "", @progbits
