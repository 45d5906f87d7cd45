; Writes what a program must leave as it found it to the file named on
; its command line: the interrupt vector table (0000:0000, 1024 bytes), the
; break-checking setting (INT 21h AX=3300h, 1 byte), the video mode (INT 10h
; AH=0Fh, 1 byte) and the cursor shape (INT 10h AH=03h, CX, 2 bytes); then
; the number of keys waiting in the BIOS keyboard buffer (1 byte).
;
;   STATE [+|-] FILE   + or - first switches break checking on or off

        cpu     386
        org     100h

        mov     si, 81h
        call    skip_blanks
        mov     dl, 1
        cmp     byte [si], '+'
        je      .set
        mov     dl, 0
        cmp     byte [si], '-'
        jne     .name
.set:
        mov     ax, 3301h
        int     21h
        inc     si
        call    skip_blanks
.name:
        mov     [file], si
.scan:
        cmp     byte [si], ' '
        jbe     .named
        inc     si
        jmp     .scan
.named:
        mov     byte [si], 0
        cmp     si, [file]
        je      fail

        mov     ax, 3300h
        int     21h
        mov     [state], dl
        mov     ah, 0Fh
        int     10h
        mov     [state+1], al
        mov     ah, 03h         ; BH: the page that AH=0Fh gave
        int     10h
        mov     [state+2], cx
        push    es
        mov     ax, 40h
        mov     es, ax
        mov     ax, [es:1Ch]    ; tail minus head, two bytes a key, 16 places
        sub     ax, [es:1Ah]
        and     ax, 31
        shr     ax, 1
        mov     [state+4], al
        pop     es

        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, [file]
        int     21h
        jc      fail
        mov     bx, ax
        push    ds
        xor     dx, dx
        mov     ds, dx
        mov     cx, 1024
        mov     ah, 40h
        int     21h
        pop     ds
        jc      fail
        mov     dx, state
        mov     cx, 5
        mov     ah, 40h
        int     21h
        jc      fail
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h

file    dw      0
state   times 5 db 0

%include "command_tail.inc"
