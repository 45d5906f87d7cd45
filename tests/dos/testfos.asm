; A serial driver for the tests, resident on INT 14h. It answers the
; initialise call (AH=04h) with 1954h for the driver ports it is told to serve,
; reports the carrier-detect line as told, and logs every call (AH, AL, BX,
; DX and the BIOS tick at 0040:006Ch) in a buffer that stays resident.
;
;   TESTFOS [C] [U] [n]...  install; n: a driver port (DX) to serve, decimal,
;                        up to 16; C: carrier detect is high on every port;
;                        U: every character transmitted (01h) also goes out
;                        of the first serial port's UART (3F8h, 9600 8N1)
;   TESTFOS W FILE       write the resident log to FILE and empty it
;
; The copy installed last answers every call and passes none on, so a test
; that wants another setting installs another copy.
;
; The log file is a 16-bit record count followed by 10-byte records:
; AH, AL, BX, DX, tick (32 bits), little-endian.
; Calls with AX=7E00h, BX=4C47h are this program's own: the answer is
; AX=4C47h and ES:BX the count word of the log.

        cpu     386
        org     100h

%include "driver_functions.inc"

MAX_PORTS       equ 16
MAX_RECORDS     equ 600
RECORD_SIZE     equ 10
OWN_AX          equ 7E00h
OWN_MAGIC       equ 4C47h
UART_BASE       equ 3F8h

start:  jmp     main

old14   dd      0
carrier db      0
uart    db      0
nports  dw      0
ports   times MAX_PORTS dw 0
count   dw      0
log     times MAX_RECORDS*RECORD_SIZE db 0

; --- the resident handler -------------------------------------------------
handler:
        cmp     ax, OWN_AX
        jne     .call
        cmp     bx, OWN_MAGIC
        jne     .call
        mov     ax, cs
        mov     es, ax
        mov     bx, count
        mov     ax, OWN_MAGIC
        iret
.call:
        push    ds
        push    si
        push    cx
        push    cs
        pop     ds
        ; log the call
        mov     si, [count]
        cmp     si, MAX_RECORDS
        jae     .logged
        inc     word [count]
        imul    si, si, RECORD_SIZE
        add     si, log
        mov     [si], ah
        mov     [si+1], al
        mov     [si+2], bx
        mov     [si+4], dx
        push    es
        push    ax
        xor     ax, ax
        mov     es, ax
        mov     ax, [es:046Ch]
        mov     [si+6], ax
        mov     ax, [es:046Eh]
        mov     [si+8], ax
        pop     ax
        pop     es
.logged:
        cmp     ah, FN_INIT
        je      .init
        cmp     ah, FN_STATUS
        je      .status
        cmp     ah, FN_TRANSMIT
        je      .transmit
        cmp     ah, FN_PARAMS
        je      .status
        jmp     .done           ; deinit, dtr, purge, flow and the rest: no answer
.init:
        mov     cx, [nports]
        mov     si, ports
.seek:
        jcxz    .unserved
        cmp     dx, [si]
        je      .served
        add     si, 2
        dec     cx
        jmp     .seek
.served:
        mov     ax, 1954h
        mov     bx, 051Bh       ; revision 5, highest function 1Bh
        jmp     .done
.unserved:
        xor     ax, ax
        jmp     .done
.transmit:
        cmp     byte [uart], 0
        je      .status
        push    dx
        push    ax
        mov     dx, UART_BASE + 5
.holding:
        in      al, dx          ; line status: wait for the holding register
        test    al, 20h
        jz      .holding
        pop     ax
        mov     dx, UART_BASE
        out     dx, al
        pop     dx
.status:
        ; AH: transmitter holding and shift registers empty; AL: bit 3 always
        ; set, bit 7 carrier detect.
        mov     ax, 6008h
        cmp     byte [carrier], 0
        je      .done
        or      al, 80h
.done:
        pop     cx
        pop     si
        pop     ds
        iret
resident_end:

; --- the installer and the log writer --------------------------------------
main:
        mov     si, 81h
        call    skip_blanks
        mov     al, [si]
        and     al, 0DFh
        cmp     al, 'W'
        je      write_log
.option:
        call    skip_blanks
        mov     al, [si]
        cmp     al, 0Dh
        je      install
        and     al, 0DFh
        cmp     al, 'C'
        jne     .uart
        mov     byte [carrier], 1
        inc     si
        jmp     .option
.uart:
        cmp     al, 'U'
        jne     .number
        mov     byte [uart], 1
        inc     si
        jmp     .option
.number:
        call    read_decimal
        jc      usage
        mov     bx, [nports]
        cmp     bx, MAX_PORTS
        jae     usage
        shl     bx, 1
        mov     [ports+bx], ax
        inc     word [nports]
        jmp     .option

install:
        cmp     byte [uart], 0
        je      .hook
        mov     dx, UART_BASE + 3
        mov     al, 80h         ; divisor latch: 115200 / 12 = 9600 baud
        out     dx, al
        mov     dx, UART_BASE
        mov     al, 12
        out     dx, al
        inc     dx
        xor     al, al
        out     dx, al
        mov     dx, UART_BASE + 3
        mov     al, 03h         ; 8 data bits, no parity, one stop bit
        out     dx, al
        mov     dx, UART_BASE + 1
        xor     al, al          ; no UART interrupts
        out     dx, al
        mov     dx, UART_BASE + 4
        mov     al, 03h         ; DTR and RTS
        out     dx, al
.hook:
        mov     ax, 3514h
        int     21h
        mov     [old14], bx
        mov     [old14+2], es
        mov     ax, 2514h
        mov     dx, handler
        int     21h
        mov     dx, (resident_end - start + 100h + 15) / 16
        mov     ax, 3100h
        int     21h

write_log:
        inc     si
        call    skip_blanks
        mov     dx, si          ; the file name ends at the first blank or CR
.name:
        mov     al, [si]
        cmp     al, ' '
        jbe     .named
        inc     si
        jmp     .name
.named:
        mov     byte [si], 0
        mov     ax, OWN_AX
        mov     bx, OWN_MAGIC
        int     14h
        cmp     ax, OWN_MAGIC
        jne     fail
        mov     [far_log], bx
        mov     [far_log+2], es
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      fail
        mov     bx, ax
        push    ds
        lds     si, [far_log]
        imul    cx, [si], RECORD_SIZE
        add     cx, 2
        mov     dx, si
        mov     ah, 40h
        int     21h
        mov     word [si], 0    ; the log starts again empty
        pop     ds
        jc      fail
        mov     ah, 3Eh
        int     21h
        mov     ax, 4C00h
        int     21h

usage:
fail:
        mov     ax, 4C01h
        int     21h

skip_blanks:
        cmp     byte [si], ' '
        je      .next
        cmp     byte [si], 9
        jne     .end
.next:
        inc     si
        jmp     skip_blanks
.end:
        ret

; Reads a decimal number at SI into AX; CF set when there is no digit.
read_decimal:
        xor     ax, ax
        xor     cx, cx
.digit:
        mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .end
        imul    ax, ax, 10
        xor     bh, bh
        add     ax, bx
        inc     cx
        inc     si
        jmp     .digit
.end:
        cmp     cx, 1
        ret                     ; CF set when cx = 0

far_log dd      0
