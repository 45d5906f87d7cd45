; Puts keys into the BIOS keyboard buffer with INT 16h AH=05h, as if typed:
; each key also passes through the keyboard interrupt (a software INT 09h),
; so that a program watching that interrupt for key presses sees it. No key
; has come from a keyboard in a session without one, so the keyboard port
; reads 0 then: not a release code, and nothing for the BIOS part of INT 09h
; to add, so the buffer gets each key once.
;
;   KEYS n TEXT   n timer ticks from now (decimal; 0: at once), the
;                 characters of TEXT, each as a key of its own; ^ and a
;                 letter is that letter's control key (^C: Ctrl+C, code 03h)
;
; With n above 0 it stays resident on INT 1Ch and counts the ticks down; it
; puts the keys in once and then only passes the ticks on.

        cpu     386
        org     100h

MAX_KEYS        equ 16

start:  jmp     main

old1c   dd      0
ticks   dw      0
nkeys   dw      0
keys    times MAX_KEYS db 0

tick_handler:
        cmp     word [cs:ticks], 0
        je      .chain
        dec     word [cs:ticks]
        jnz     .chain
        call    stuff
.chain:
        jmp     far [cs:old1c]

; Puts the keys in; DS need not be ours.
stuff:
        push    ax
        push    cx
        push    si
        xor     si, si
.next:
        cmp     si, [cs:nkeys]
        jae     .end
        mov     cl, [cs:keys+si]
        xor     ch, ch          ; no scan code: the character is the key
        mov     ah, 05h
        int     16h
        int     09h
        inc     si
        jmp     .next
.end:
        pop     si
        pop     cx
        pop     ax
        ret
resident_end:

main:
        mov     si, 81h
        call    skip_blanks
        xor     ax, ax
        xor     cx, cx
.digit:
        mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .counted
        imul    ax, ax, 10
        xor     bh, bh
        add     ax, bx
        inc     cx
        inc     si
        jmp     .digit
.counted:
        jcxz    fail
        mov     [ticks], ax
        call    skip_blanks
        xor     bx, bx
.char:
        mov     al, [si]
        cmp     al, 0Dh
        je      .read
        cmp     bx, MAX_KEYS
        jae     fail
        cmp     al, '^'
        jne     .plain
        inc     si
        mov     al, [si]
        and     al, 1Fh
        jz      fail
.plain:
        mov     [keys+bx], al
        inc     bx
        inc     si
        jmp     .char
.read:
        test    bx, bx
        jz      fail
        mov     [nkeys], bx
        cmp     word [ticks], 0
        jne     .resident
        call    stuff
        mov     ax, 4C00h
        int     21h
.resident:
        mov     ax, 351Ch
        int     21h
        mov     [old1c], bx
        mov     [old1c+2], es
        mov     ax, 251Ch
        mov     dx, tick_handler
        int     21h
        mov     dx, (resident_end - start + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

fail:
        mov     ax, 4C01h
        int     21h

skip_blanks:
        cmp     byte [si], ' '
        jne     .end
        inc     si
        jmp     skip_blanks
.end:
        ret
