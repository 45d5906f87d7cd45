; Writes the colour text screen, B800:0000, 4000 bytes (80x25 cells of
; character and attribute), to the first file named on its command line, and
; the cursor to the second when there is one: row and column (from 1), then
; the shape's start and end lines (INT 10h AH=03h; start bit 5 hides it).
;
;   SCRDUMP SCREEN-FILE [CURSOR-FILE]

        cpu     386
        org     100h

        mov     si, 81h
        call    next_name
        jc      fail
        mov     [screen_name], dx
        call    next_name
        jc      .names
        mov     [cursor_name], dx
.names:
        mov     dx, [screen_name]
        call    create
        push    ds
        mov     ax, 0B800h
        mov     ds, ax
        xor     dx, dx
        mov     cx, 4000
        call    write_close
        pop     ds

        cmp     word [cursor_name], 0
        je      .done
        mov     ah, 0Fh
        int     10h             ; BH: the page shown
        mov     ah, 03h
        int     10h
        inc     dh
        inc     dl
        mov     [cursor], dh
        mov     [cursor+1], dl
        mov     [cursor+2], ch
        mov     [cursor+3], cl
        mov     dx, [cursor_name]
        call    create
        mov     dx, cursor
        mov     cx, 4
        call    write_close
.done:
        mov     ax, 4C00h
        int     21h

; Creates the file named at DX; the handle in BX.
create:
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      fail
        mov     bx, ax
        ret

; Writes CX bytes from DS:DX to handle BX, all of them, and closes it.
write_close:
        mov     ah, 40h
        int     21h
        jc      fail
        cmp     ax, cx
        jne     fail
        mov     ah, 3Eh
        int     21h
        ret

screen_name dw  0
cursor_name dw  0
cursor  times 4 db 0

%include "command_tail.inc"
