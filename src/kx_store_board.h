// The program store on the board's flash (console image only).
#pragma once

// Attaches the store to flash sectors 2 and 3; false if the linker script reserves others.
bool KX_Store_Init();
