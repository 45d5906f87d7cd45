; Puts keys into the BIOS keyboard buffer with INT 16h AH=05h, as if typed.
;
;   KEYS n TEXT   n timer ticks from now (decimal; 0: at once), the
;                 characters of TEXT, each as a key of its own; ^ and a
;                 letter is that letter's control key (^C: Ctrl+C, code 03h)
;   KEYS W SCREEN CURSOR
;                 writes what the screen showed just before the keys of the
;                 copy installed last were typed: text memory (4000 bytes) to
;                 SCREEN, the cursor to CURSOR as SCRDUMP writes it (row and
;                 column from 1, the shape's start and end lines)
;
; With n above 0 it stays resident: on INT 1Ch it counts the ticks down, and
; on INT 09h it stands where the BIOS keyboard handler is, so that a program
; started later puts its own keyboard handler in front of it. When the ticks
; run out, each key comes as a keyboard interrupt (a software INT 09h) that
; reaches the buffer only through the handlers in front: a program watching
; INT 09h sees the press, and the key is in the buffer only if that program
; passed the interrupt on. No key has come from a keyboard in a session
; without one, so the keyboard port reads 0 then: not a release code, and
; nothing for the BIOS part of INT 09h to add.

        cpu     386
        org     100h

MAX_KEYS        equ 16

start:  jmp     main
signature db    'KEYS'          ; found through the INT 1Ch vector by KEYS W

old1c   dd      0
old09   dd      0
ticks   dw      0
nkeys   dw      0
keys    times MAX_KEYS db 0
next    dw      0               ; the key the next keyboard interrupt brings
pending db      0               ; set while a keyboard interrupt of ours is on its way

tick_handler:
        cmp     word [cs:ticks], 0
        je      .chain
        dec     word [cs:ticks]
        jnz     .chain
        call    take_snapshot
        push    si
        xor     si, si
.key:
        cmp     si, [cs:nkeys]
        jae     .keyed
        mov     [cs:next], si
        mov     byte [cs:pending], 1
        int     09h
        mov     byte [cs:pending], 0
        inc     si
        jmp     .key
.keyed:
        pop     si
.chain:
        jmp     far [cs:old1c]

keyboard_handler:
        cmp     byte [cs:pending], 0
        je      .chain
        push    si
        mov     si, [cs:next]
        call    stuff_one
        pop     si
.chain:
        jmp     far [cs:old09]

; Puts key SI in the buffer; DS need not be ours.
stuff_one:
        push    ax
        push    cx
        mov     cl, [cs:keys+si]
        xor     ch, ch          ; no scan code: the character is the key
        mov     ah, 05h
        int     16h
        pop     cx
        pop     ax
        ret

; Puts every key in at once.
stuff:
        push    si
        xor     si, si
.next:
        cmp     si, [cs:nkeys]
        jae     .end
        call    stuff_one
        inc     si
        jmp     .next
.end:
        pop     si
        ret
; Copies text memory and the cursor of page 0 (BIOS data 0040:0050 and
; 0040:0060) into the snapshot.
take_snapshot:
        pusha
        push    ds
        push    es
        push    cs
        pop     es
        mov     ax, 0B800h
        mov     ds, ax
        xor     si, si
        mov     di, snapshot
        mov     cx, 2000
        cld
        rep movsw
        mov     ax, 40h
        mov     ds, ax
        mov     al, [51h]       ; row
        inc     al
        stosb
        mov     al, [50h]       ; column
        inc     al
        stosb
        mov     al, [61h]       ; start line
        stosb
        mov     al, [60h]       ; end line
        stosb
        pop     es
        pop     ds
        popa
        ret

snapshot times 4004 db 0
resident_end:

main:
        mov     si, 81h
        call    skip_blanks
        mov     al, [si]
        and     al, 0DFh
        cmp     al, 'W'
        je      write_snapshot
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
        test    cx, cx
        jz      fail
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
        mov     ax, 3509h
        int     21h
        mov     [old09], bx
        mov     [old09+2], es
        mov     ax, 351Ch
        int     21h
        mov     [old1c], bx
        mov     [old1c+2], es
        mov     ax, 2509h
        mov     dx, keyboard_handler
        int     21h
        mov     ax, 251Ch
        mov     dx, tick_handler
        int     21h
        mov     dx, (resident_end - start + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

write_snapshot:
        inc     si
        call    next_name
        jc      fail
        mov     [screen_name], dx
        call    next_name
        jc      fail
        mov     [cursor_name], dx
        mov     ax, 351Ch
        int     21h             ; ES: the copy installed last
        cmp     dword [es:signature], 'KEYS'
        jne     fail
        mov     dx, [screen_name]
        mov     cx, 4000
        mov     di, snapshot
        call    write_far
        mov     dx, [cursor_name]
        mov     cx, 4
        mov     di, snapshot + 4000
        call    write_far
        mov     ax, 4C00h
        int     21h

; Creates the file named at DX and writes CX bytes from ES:DI to it.
write_far:
        push    cx
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        pop     cx
        jc      fail
        mov     bx, ax
        push    ds
        push    es
        pop     ds
        mov     dx, di
        mov     ah, 40h
        int     21h
        pop     ds
        jc      fail
        cmp     ax, cx
        jne     fail
        mov     ah, 3Eh
        int     21h
        ret

screen_name dw  0
cursor_name dw  0

%include "command_tail.inc"
