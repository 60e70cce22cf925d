#include "mirel.h"
