/* Layout of the flash algorithm file: code and read-only data in PrgCode from address 0, the
   read-write data right behind it in PrgData (every byte in the file, zeros included), then the
   device description in DevDscr. */
SECTIONS
{
  PrgCode 0 : { *(.text .text.*) *(.rodata .rodata.*) }
  PrgData : { *(PrgData) *(.data .data.*) *(.bss .bss.* COMMON) }
  DevDscr : { KEEP(*(DevDscr)) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
