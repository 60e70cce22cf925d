// The program store and the USER button on the board (console image only); the PC builds of
// the console link stand-ins.
#pragma once

// Attaches the store to flash sectors 2 and 3; false if the linker script reserves others.
bool KX_Store_Init();
// The USER button (PI11, high while pressed) is held down now.
bool KX_Button_Held();
