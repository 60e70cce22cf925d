// The console language's board I/O for the stored-program bench images: they run the bench
// programs, which touch no pin and read no input, so the pins hold nothing and input has ended.
#include "mirel_port_io.h"

extern "C" {

void mirel_port_pin_setup(int, int) {}

int mirel_port_pin_read(int) {
    return 0;
}

void mirel_port_pin_write(int, int) {}

void mirel_port_pins_reset(void) {}

void mirel_port_pin_analog(int) {}

int mirel_port_adc_read(int) {
    return 0;
}

uint32_t mirel_port_timer_hz(int) {
    return 0;
}

void mirel_port_pwm_start(int, uint32_t, uint32_t, uint32_t) {}

void mirel_port_pwm_stop(int) {}

void mirel_port_pin_edges(int, int) {}

uint32_t mirel_port_edge_count(int) {
    return 0;
}

void mirel_port_idle(void) {}

int mirel_port_key(void) {
    return -1;
}

int mirel_port_read_line(char*, int) {
    return MIREL_PORT_LINE_END;
}

int mirel_port_read_line_taking(char*, int, int) {
    return MIREL_PORT_LINE_END;
}
}
