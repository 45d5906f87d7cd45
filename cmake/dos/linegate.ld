/* The DOS executable: a 32-byte MZ header, then the load module that DOS puts
   at PSP:0100h. CS = SS = PSP (the header's segments are -10h relative to the
   load module), so code, data, stack and the PSP share one 64 KiB segment and
   DS = ES = SS holds throughout. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__header_size = 0x20;
__stack_top = 0xFFF0;
/* The console keeps its cell model (4000 bytes) on the stack of main. */
__stack_room = 0x4000;

SECTIONS
{
    .mz_header 0 : AT(0)
    {
        SHORT(0x5A4D)                               /* "MZ" */
        SHORT(__file_size % 512)                    /* bytes in the last page */
        SHORT((__file_size + 511) / 512)            /* 512-byte pages in the file */
        SHORT(0)                                    /* relocations */
        SHORT(__header_size / 16)                   /* header paragraphs */
        SHORT(__extra_paragraphs)                   /* memory needed beyond the file */
        SHORT(__extra_paragraphs)                   /* and no more */
        SHORT(0xFFF0)                               /* SS: the PSP */
        SHORT(__stack_top)                          /* SP */
        SHORT(0)                                    /* checksum */
        SHORT(0x0100)                               /* IP */
        SHORT(0xFFF0)                               /* CS: the PSP */
        SHORT(0x001C)                               /* relocation table offset */
        SHORT(0)                                    /* overlay */
        LONG(0)
    }

    /* The program segment prefix at the start of the segment. */
    __psp_command_tail = 0x81;

    .text 0x100 : AT(__header_size)
    {
        KEEP(*(.startup))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array :
    {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __load_end = .;
    __file_size = __header_size + __load_end - 0x100;

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    __extra_paragraphs = 0x1000 - 0x10 - (__load_end - 0x100 + 15) / 16;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu*) *(.fini_array*) }
}

ASSERT(__bss_end <= __stack_top - __stack_room, "the program does not fit in one 64 KiB segment with a 16 KiB stack")
