// The program store on the board: slots in flash sectors 2 and 3, which the linker script keeps
// free of code and data (_store_slot0, _store_slot1).
#include "kx_store_board.h"

#include "console.h"
#include "kx_flash.h"
#include "kx_store.h"
#include "stm32_kx_system.h"

extern "C" {
extern const uint8_t _store_slot0[];
extern const uint8_t _store_slot1[];
}

namespace {

constexpr uint32_t kSlotSector[2] = {2, 3};

// The chip layer's results reach the store unchanged.
constexpr uint32_t kSameBits[][2] = {
    {CHIP_FLASH_OPERR, KX_STORE_FLASH_OPERR},     {CHIP_FLASH_WRPERR, KX_STORE_FLASH_WRPERR},
    {CHIP_FLASH_PGAERR, KX_STORE_FLASH_PGAERR},   {CHIP_FLASH_PGPERR, KX_STORE_FLASH_PGPERR},
    {CHIP_FLASH_ERSERR, KX_STORE_FLASH_ERSERR},   {CHIP_FLASH_LOCKED, KX_STORE_FLASH_LOCKED},
    {CHIP_FLASH_TIMEOUT, KX_STORE_FLASH_TIMEOUT}, {CHIP_FLASH_ADDRESS, KX_STORE_FLASH_ADDRESS},
};
constexpr bool bits_match() {
    for (const auto& pair : kSameBits)
        if (pair[0] != pair[1]) return false;
    return true;
}
static_assert(bits_match(), "the store's flash bits are the chip layer's");

uint32_t board_erase(unsigned slot) {
    return chip_flash_erase_sector(kSlotSector[slot & 1u]);
}

uint32_t board_program(unsigned slot, uint32_t offset, uint32_t word) {
    return chip_flash_program_word(chip_flash_sector_base(kSlotSector[slot & 1u]) + offset, word);
}

const KX_StoreFlash kBoardFlash = {
    {_store_slot0, _store_slot1},
    0x8000,
    chip_flash_unlock,
    chip_flash_lock,
    board_erase,
    board_program,
};

} // namespace

bool KX_Store_Init() {
    // The slots the linker script reserves must be the sectors erased here.
    if (reinterpret_cast<uint32_t>(_store_slot0) != chip_flash_sector_base(kSlotSector[0]) ||
        reinterpret_cast<uint32_t>(_store_slot1) != chip_flash_sector_base(kSlotSector[1]))
        return false;
    kx_store_attach(&kBoardFlash);
    return true;
}

void KX_Board_Reset() {
    // The driver returns once the last byte is in the shift register: give it the wire (87 us at
    // 115200) and a tick to spare, or the reset cuts it off.
    const uint32_t start = HAL_GetTick();
    while (HAL_GetTick() - start < 3) {
    }
    __DSB();
    SCB->AIRCR = SCB_AIRCR_VECTKEY | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) | SCB_AIRCR_SYSRESETREQ;
    __DSB();
    for (;;) {
    }
}

bool KX_Button_Held() {
    // PI11 is an input out of reset, without pull: the board holds it low until pressed.
    KX_System_ClockEnable(GPIOI);
    return (GPIOI->IDR & (1u << 11)) != 0;
}
