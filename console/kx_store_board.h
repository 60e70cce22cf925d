// The program store and the USER button on the board (console image only); the PC builds of
// the console link stand-ins.
#pragma once

// Attaches the store to flash sectors 2 and 3; false if the linker script reserves others.
bool KX_Store_Init();
// The USER button (PI11, high while pressed) is held down now.
bool KX_Button_Held();
// Restarts the board as its reset button does, through the core's system reset request, once
// the bytes sent so far have left COM1. Does not return on the board; the PC's stand-in counts.
void KX_Board_Reset();
