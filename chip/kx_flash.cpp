// FLASH interface operations, register-level.
#include "kx_flash.h"

#include "kx_chip.h"

extern "C" {
extern volatile uint32_t chip_tick_count;
// Linker-script symbols: the ITCM code's load image and its place, the flash vector table.
extern uint32_t _sitcm;
extern uint32_t _sitcm_run;
extern uint32_t _eitcm_run;
extern const uint32_t g_pfnVectors[];
}

// One section per function, so an image that never calls one leaves it out.
#define CHIP_RAMCODE(name) __attribute__((section(".ramcode." #name), noinline))

namespace {

// Worst case at x32 is 2 s for a 256 KB sector and 100 us for a word; far beyond both.
constexpr uint32_t kEraseTimeoutMs = 5000;
constexpr uint32_t kProgramTimeoutMs = 10;
constexpr uint32_t kCacheLine = 32;
constexpr uint32_t kVectorWords = 16 + 98;

// Vector table in RAM: a vector fetch from flash would stall while it is busy. VTOR needs the
// table aligned to its size rounded up to a power of two (114 words -> 512 bytes).
alignas(512) uint32_t ram_vectors[kVectorWords];

// Nothing here may read flash: no calls out of ITCM, no constant pools outside it, inline
// barriers only. The tick goes on in RAM, so it bounds the wait.
CHIP_RAMCODE(ram_wait_idle) uint32_t ram_wait_idle(uint32_t timeout_ms) {
    const uint32_t start = chip_tick_count;
    while ((FLASH->SR & FLASH_SR_BSY) != 0) {
        if (chip_tick_count - start > timeout_ms) return CHIP_FLASH_TIMEOUT;
    }
    return CHIP_FLASH_OK;
}

// Reads the error flags of the last operation, clears them and EOP by their exact mask.
CHIP_RAMCODE(ram_take_errors) uint32_t ram_take_errors() {
    const uint32_t sr = FLASH->SR & (FLASH_SR_ERRORS | FLASH_SR_EOP);
    if (sr != 0) FLASH->SR = sr;
    return sr & FLASH_SR_ERRORS;
}

CHIP_RAMCODE(ram_erase) uint32_t ram_erase(uint32_t sector) {
    uint32_t result = ram_wait_idle(kEraseTimeoutMs);
    if (result != CHIP_FLASH_OK) return result;
    (void)ram_take_errors(); // stale flags of an earlier operation
    uint32_t cr = FLASH->CR;
    cr &= ~(FLASH_CR_PG | FLASH_CR_MER | FLASH_CR_SNB_Msk | FLASH_CR_PSIZE_Msk);
    cr |= FLASH_CR_PSIZE_X32 | FLASH_CR_SER | (sector << FLASH_CR_SNB_Pos);
    FLASH->CR = cr;
    FLASH->CR = cr | FLASH_CR_STRT;
    asm volatile("dsb 0xF" ::: "memory");
    result = ram_wait_idle(kEraseTimeoutMs);
    result |= ram_take_errors();
    FLASH->CR = FLASH->CR & ~(FLASH_CR_SER | FLASH_CR_SNB_Msk);
    return result;
}

CHIP_RAMCODE(ram_program) uint32_t ram_program(volatile uint32_t* target, uint32_t word) {
    uint32_t result = ram_wait_idle(kProgramTimeoutMs);
    if (result != CHIP_FLASH_OK) return result;
    (void)ram_take_errors();
    uint32_t cr = FLASH->CR & ~(FLASH_CR_SER | FLASH_CR_MER | FLASH_CR_PSIZE_Msk);
    FLASH->CR = cr | FLASH_CR_PSIZE_X32 | FLASH_CR_PG;
    asm volatile("dsb 0xF" ::: "memory");
    *target = word; // one 32-bit store: the access size must match PSIZE
    asm volatile("dsb 0xF" ::: "memory");
    result = ram_wait_idle(kProgramTimeoutMs);
    result |= ram_take_errors();
    FLASH->CR = FLASH->CR & ~FLASH_CR_PG;
    return result;
}

// Flash at 0x08... is write-through cacheable, so there are no dirty lines to lose: invalidating
// by address is enough. Never invalidate the whole cache: the stack region is write-back.
void invalidate_dcache(uint32_t address, uint32_t length) {
    __DSB();
    const uint32_t end = address + length;
    for (uint32_t line = address & ~(kCacheLine - 1); line < end; line += kCacheLine)
        SCB_CACHEOP->DCIMVAC = line;
    __DSB();
    __ISB();
}

bool locked() {
    return (FLASH->CR & FLASH_CR_LOCK) != 0;
}

} // namespace

uint32_t chip_flash_sector_base(uint32_t sector) {
    if (sector >= CHIP_FLASH_SECTORS) return 0;
    if (sector < 4) return FLASH_BASE + sector * 0x8000U;
    if (sector == 4) return FLASH_BASE + 0x20000U;
    return FLASH_BASE + (sector - 4) * 0x40000U;
}

uint32_t chip_flash_sector_size(uint32_t sector) {
    if (sector >= CHIP_FLASH_SECTORS) return 0;
    if (sector < 4) return 0x8000U;
    return sector == 4 ? 0x20000U : 0x40000U;
}

uint32_t chip_flash_unlock() {
    // Keys written while unlocked are a wrong sequence, which locks FLASH_CR until reset.
    if (!locked()) return CHIP_FLASH_OK;
    FLASH->KEYR = FLASH_KEY1;
    FLASH->KEYR = FLASH_KEY2;
    return locked() ? CHIP_FLASH_LOCKED : CHIP_FLASH_OK;
}

void chip_flash_lock() {
    FLASH->CR = FLASH->CR | FLASH_CR_LOCK;
    // The ART may be reset only while it is off.
    const uint32_t acr = FLASH->ACR;
    if ((acr & FLASH_ACR_ARTEN) != 0) {
        FLASH->ACR = acr & ~FLASH_ACR_ARTEN;
        FLASH->ACR = (acr & ~FLASH_ACR_ARTEN) | FLASH_ACR_ARTRST;
        FLASH->ACR = acr & ~(FLASH_ACR_ARTEN | FLASH_ACR_ARTRST);
        FLASH->ACR = acr & ~FLASH_ACR_ARTRST;
    }
}

uint32_t chip_flash_erase_sector(uint32_t sector) {
    if (sector >= CHIP_FLASH_SECTORS) return CHIP_FLASH_ADDRESS;
    if (locked()) return CHIP_FLASH_LOCKED;
    const uint32_t result = ram_erase(sector);
    invalidate_dcache(chip_flash_sector_base(sector), chip_flash_sector_size(sector));
    return result;
}

uint32_t chip_flash_program_word(uint32_t address, uint32_t word) {
    if (address < FLASH_BASE || address > FLASH_END - 3 || (address & 3U) != 0)
        return CHIP_FLASH_ADDRESS;
    if (locked()) return CHIP_FLASH_LOCKED;
    const uint32_t result = ram_program(reinterpret_cast<volatile uint32_t*>(address), word);
    invalidate_dcache(address, 4);
    return result;
}

void chip_ram_code_init() {
    const uint32_t* from = &_sitcm;
    for (uint32_t* to = &_sitcm_run; to < &_eitcm_run; ++to, ++from)
        *to = *from;
    for (uint32_t i = 0; i < kVectorWords; ++i)
        ram_vectors[i] = g_pfnVectors[i];
    __DSB();
    SCB->VTOR = reinterpret_cast<uint32_t>(ram_vectors);
    __DSB();
    __ISB();
}
