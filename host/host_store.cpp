// PC stand-in for the board's program store: two slots of flash in memory, erased to 0xFF,
// programmed by clearing bits, kept for as long as the process runs; the USER button is up.
#include "kx_store.h"
#include "kx_store_board.h"

#include <cstring>

namespace {

constexpr uint32_t kSlot = 0x8000;
uint8_t slots[2][kSlot];

uint32_t begin() {
    return 0;
}
void end() {}
uint32_t erase(unsigned slot) {
    std::memset(slots[slot & 1u], 0xFF, kSlot);
    return 0;
}
uint32_t program(unsigned slot, uint32_t offset, uint32_t word) {
    for (int i = 0; i < 4; ++i)
        slots[slot & 1u][offset + i] &= static_cast<uint8_t>(word >> (8 * i));
    return 0;
}

const KX_StoreFlash kFlash = {{slots[0], slots[1]}, kSlot, begin, end, erase, program};

} // namespace

bool KX_Store_Init() {
    static bool erased = false;
    if (!erased) {
        std::memset(slots, 0xFF, sizeof slots);
        erased = true;
    }
    kx_store_attach(&kFlash);
    return true;
}

bool KX_Button_Held() {
    return false;
}

int host_board_resets = 0;

void KX_Board_Reset() {
    ++host_board_resets;
}
