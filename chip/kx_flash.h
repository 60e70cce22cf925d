// FLASH interface: unlock, sector erase and word program at x32, with the cache and ART upkeep
// that makes the new contents visible. Everything that runs while the flash is busy (the start
// of an operation and the wait for its end) lives in ITCM RAM: a read of the flash then would
// stall the bus until the operation ends.
#pragma once

#include <cstdint>

// Result of an operation: 0, or the FLASH_SR error bits seen (at their SR positions), or the
// layer's own bits above them. Portable, so the store's PC tests name the same codes.
enum : uint32_t {
    CHIP_FLASH_OK = 0,
    CHIP_FLASH_OPERR = 1u << 1,
    CHIP_FLASH_WRPERR = 1u << 4,
    CHIP_FLASH_PGAERR = 1u << 5,
    CHIP_FLASH_PGPERR = 1u << 6,
    CHIP_FLASH_ERSERR = 1u << 7,
    CHIP_FLASH_LOCKED = 1u << 20,  // LOCK still set after the keys
    CHIP_FLASH_TIMEOUT = 1u << 21, // BSY did not drop in time
    CHIP_FLASH_ADDRESS = 1u << 22, // no such sector, or a word outside flash or not aligned
};

constexpr uint32_t CHIP_FLASH_SECTORS = 8;

// Base address (AXIM) and size of sector n, 0 for n out of range.
uint32_t chip_flash_sector_base(uint32_t sector);
uint32_t chip_flash_sector_size(uint32_t sector);

// Writes the key pair if FLASH_CR is locked; CHIP_FLASH_LOCKED if it stays locked.
uint32_t chip_flash_unlock();
// Locks FLASH_CR and resets the ART accelerator (it may hold pre-operation lines).
void chip_flash_lock();

// Erases one sector at x32, then invalidates the D-cache over it. Needs chip_flash_unlock().
uint32_t chip_flash_erase_sector(uint32_t sector);
// Programs one aligned word at x32, then invalidates its D-cache line. Needs chip_flash_unlock().
uint32_t chip_flash_program_word(uint32_t address, uint32_t word);

// Copies the code linked into ITCM RAM there and moves the vector table to RAM, so that the
// handlers placed in ITCM go on being served while the flash is busy. Call before interrupts are
// enabled (first thing in main).
void chip_ram_code_init();
