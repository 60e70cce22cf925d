// Status type shared by the board modules, the chip support layer and the program host.
#pragma once

typedef enum { ERROR = 0, SUCCESS = 1 } ErrorStatus;
