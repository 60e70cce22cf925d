/* Memory layout of the larkfirm images on the STM32F746: 1 MB flash, 320 KB contiguous RAM
 * (DTCM + SRAM1 + SRAM2), 16 KB ITCM RAM. Heap grows up from `end`, the main stack down from
 * _estack.
 *
 * Flash sectors 0-1 (64 KB) hold the image. Sectors 2 and 3 (32 KB each) are the program store's
 * two slots: the smallest sectors erase fastest (200 ms typical, 500 ms at most at x32, against
 * 1-2 s for a 256 KB one), which bounds how long a SAVE stalls the flash bus. Nothing may be linked
 * there, so the image region ends where they begin and an image that would reach them fails to
 * link. Sectors 4-7 are unused.
 *
 * The first 1 KB of ITCM RAM holds nothing: an image with RAM code makes it inaccessible with an
 * MPU region, so that a null pointer's read or write faults instead of reading or patching code. */

ENTRY(Reset_Handler)

_estack = 0x20050000;        /* end of RAM */
_Min_Heap_Size = 0x200;      /* room the link must leave for the heap */
_Min_Stack_Size = 0x400;     /* and for the stack */
_dtcm_end = 0x20010000;      /* DTCM ends here; no cache ever holds it */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K  /* sectors 0-1 */
    STORE (r)   : ORIGIN = 0x08010000, LENGTH = 64K  /* sectors 2-3: program store, never linked */
    ITCM  (rwx) : ORIGIN = 0x00000400, LENGTH = 15K  /* 0x000-0x3FF: the null guard */
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 320K
}

/* The store's slots, as the store module addresses them (sector 2 and sector 3). */
_store_slot0 = ORIGIN(STORE);
_store_slot1 = ORIGIN(STORE) + 32K;

SECTIONS
{
    .isr_vector :
    {
        . = ALIGN(4);
        KEEP(*(.isr_vector))
        . = ALIGN(4);
    } >FLASH

    .text :
    {
        . = ALIGN(4);
        *(.text)
        *(.text*)
        *(.glue_7)
        *(.glue_7t)
        *(.eh_frame)
        KEEP(*(.init))
        KEEP(*(.fini))
        . = ALIGN(4);
        _etext = .;
    } >FLASH

    .rodata :
    {
        . = ALIGN(4);
        *(.rodata)
        *(.rodata*)
        . = ALIGN(4);
    } >FLASH

    .ARM.extab :
    {
        *(.ARM.extab* .gnu.linkonce.armextab.*)
    } >FLASH

    .ARM :
    {
        __exidx_start = .;
        *(.ARM.exidx*)
        __exidx_end = .;
    } >FLASH

    .preinit_array :
    {
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array*))
        PROVIDE_HIDDEN(__preinit_array_end = .);
    } >FLASH

    .init_array :
    {
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array*))
        PROVIDE_HIDDEN(__init_array_end = .);
    } >FLASH

    .fini_array :
    {
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array*))
        PROVIDE_HIDDEN(__fini_array_end = .);
    } >FLASH

    /* Load image of .data, straight after the arrays. */
    _sidata = LOADADDR(.data);

    /* Word lengths: the reset path copies and clears whole words. */
    .data : ALIGN(8)
    {
        _sdata = .;
        *(.data)
        *(.data*)
        . = ALIGN(4);
        _edata = .;
    } >RAM AT>FLASH

    /* Code that must run while the flash is busy (erase and program, and in an image that
     * saves programs the handlers that must stay live), linked in ITCM RAM and copied there by
     * chip_ram_code_init. Its load image comes last, so the sections above do not move. */
    .itcm : ALIGN(4)
    {
        _sitcm_run = .;
        *(.ramcode*)
        . = ALIGN(4);
        _eitcm_run = .;
    } >ITCM AT>FLASH
    _sitcm = LOADADDR(.itcm);

    .bss :
    {
        . = ALIGN(4);
        _sbss = .;
        __bss_start__ = _sbss;
        *(.bss)
        *(.bss*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
        __bss_end__ = _ebss;
    } >RAM

    /* No data: the link fails when static data plus the minimum heap and stack exceed RAM. */
    ._user_heap_stack (NOLOAD) :
    {
        . = ALIGN(8);
        end = .;
        _end = .;
        . = . + _Min_Heap_Size;
        . = . + _Min_Stack_Size;
        . = ALIGN(8);
    } >RAM

    /* The console image's large interpreter tables (its line index and decoded lines) and its
     * program-sized buffers (the text, its run copy, an upload's text), for which DTCM has no
     * room: SRAM1 from just above DTCM, in the MPU's write-through region. Only a program's load,
     * an edit or an upload writes them; a run reads them (what a run writes stays in DTCM). Not
     * cleared at reset: their owners clear what they use. The stored-program image has none. */
    .sram_bss _dtcm_end (NOLOAD) : ALIGN(8)
    {
        _ssram_bss = .;
        *(.sram_bss*)
        . = ALIGN(8);
        _esram_bss = .;
    } >RAM

    .ARM.attributes 0 : { *(.ARM.attributes) }

    /* VTOR ignores the low address bits: the 114-word table needs a 512-byte boundary, and one
     * past 128 words would need 1024. */
    /* The MPU's null guard is 0x000-0x3FF: nothing may be linked there. */
    ASSERT(_sitcm_run >= 0x400, "ITCM code must start above the 1 KB null guard")
    ASSERT(g_pfnVectors % 512 == 0, "vector table is not on a 512-byte boundary (VTOR)")
    ASSERT(SIZEOF(.isr_vector) <= 512, "vector table over 128 words needs a 1024-byte boundary")

    /* The MPU region makes 0x20000000-0x2003FFFF write-through cacheable, the memory Cortex-M7
     * r0p1 erratum 1259864 concerns. Static data and the reserved heap stay in DTCM, which the
     * cache never holds, so the erratum cannot touch them. */
    ASSERT(end + _Min_Heap_Size <= _dtcm_end, ".data, .bss and the reserved heap must end in DTCM (below 0x20010000)")
    /* The stack grows down from _estack towards them. */
    ASSERT(_esram_bss + _Min_Stack_Size <= _estack, "the SRAM1 tables leave no room for the stack")
    /* The console's deepest runs take tens of KB of stack. */
    ASSERT(_esram_bss + 0x10000 <= _estack, "the SRAM1 buffers leave under 64 KB for the stack")
}
