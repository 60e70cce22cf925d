#include "cli/pin_table.h"

#include "board_pins.h"

namespace larkfirm::sim::cli {

std::string pin_table_markdown() {
    std::string t = "| Name | Pin | Digital | Analog | PWM | EXTI line |\n"
                    "|---|---|---|---|---|---|\n";
    for (int i = 0; i < board_pin_count; ++i) {
        const board_pin_row& r = board_pin_rows[i];
        const bool com1 = BOARD_PIN_IS_COM1(r.port, r.pin);
        std::string digital = r.use == BOARD_PIN_IO ? "in, out" : r.use == BOARD_PIN_IN ? "in" : "";
        if (r.use == BOARD_PIN_RESERVED)
            digital = com1 ? std::string("reserved: ") + board_com1_usart + " (COM1)"
                           : "reserved: the debugger (SWD)";
        const int home = board_pin_home(i);
        if (home != i) digital += std::string(" (the pin of ") + board_pin_rows[home].name + ")";
        const std::string analog =
            r.adc == BOARD_NO_ADC ? "" : "ADC3_IN" + std::to_string(int(r.adc));
        const std::string pwm = r.timer == 0 ? ""
                                             : "TIM" + std::to_string(int(r.timer)) + "_CH" +
                                                   std::to_string(int(r.channel)) + " (AF" +
                                                   std::to_string(int(r.af)) + ")";
        const std::string line = r.use == BOARD_PIN_RESERVED ? "" : std::to_string(int(r.pin));
        t += std::string("| ") + r.name + " | P" + r.port + std::to_string(int(r.pin)) + " | " +
             digital + " | " + analog + " | " + pwm + " | " + line + " |\n";
    }
    return t;
}

} // namespace larkfirm::sim::cli
