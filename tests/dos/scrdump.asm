; Writes the colour text screen, B800:0000, 4000 bytes (80x25 cells of
; character and attribute), to the file named on its command line.

        cpu     386
        org     100h

        mov     si, 81h
.blank:
        cmp     byte [si], ' '
        jne     .name
        inc     si
        jmp     .blank
.name:
        mov     dx, si
.scan:
        cmp     byte [si], ' '
        jbe     .named
        inc     si
        jmp     .scan
.named:
        mov     byte [si], 0
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      fail
        mov     bx, ax
        push    ds
        mov     ax, 0B800h
        mov     ds, ax
        xor     dx, dx
        mov     cx, 4000
        mov     ah, 40h
        int     21h
        pop     ds
        jc      fail
        cmp     ax, 4000
        jne     fail
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h
fail:
        mov     ax, 4C01h
        int     21h
