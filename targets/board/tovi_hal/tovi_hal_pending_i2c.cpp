// Start-up step of a hardware module that this image does not drive yet: it keeps its
// place in the start-up order and does nothing. The module's own source replaces this file.
#include "tovi_hal_board_steps.h"

void tovi_hal_i2c_init_early(void) {}
void tovi_hal_i2c_init(void) {}
