/* Memory layout of the larkfirm image on the STM32F746: 1 MB flash, 320 KB contiguous RAM
 * (DTCM + SRAM1 + SRAM2). Heap grows up from `end`, the main stack down from _estack. */

ENTRY(Reset_Handler)

_estack = 0x20050000;        /* end of RAM */
_Min_Heap_Size = 0x200;      /* room the link must leave for the heap */
_Min_Stack_Size = 0x400;     /* and for the stack */
_dtcm_end = 0x20010000;      /* DTCM ends here; no cache ever holds it */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 320K
}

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

    .ARM.attributes 0 : { *(.ARM.attributes) }

    /* VTOR ignores the low address bits: the 114-word table needs a 512-byte boundary, and one
     * past 128 words would need 1024. */
    ASSERT(g_pfnVectors % 512 == 0, "vector table is not on a 512-byte boundary (VTOR)")
    ASSERT(SIZEOF(.isr_vector) <= 512, "vector table over 128 words needs a 1024-byte boundary")

    /* The MPU region makes 0x20000000-0x2003FFFF write-through cacheable, the memory Cortex-M7
     * r0p1 erratum 1259864 concerns. Static data and the reserved heap stay in DTCM, which the
     * cache never holds, so the erratum cannot touch them. */
    ASSERT(end + _Min_Heap_Size <= _dtcm_end, ".data, .bss and the reserved heap must end in DTCM (below 0x20010000)")
}
