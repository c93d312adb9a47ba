/*
 * Defines the board's pins and brings them to a known state in two phases. The early phase turns
 * on the port clocks, makes the buttons plain inputs, sets quiet levels for motor, display and
 * external rail, pulses the USB lines and parks the free connector pins. The later phase switches
 * the buttons to edge interrupts and enables the interrupt vectors. Both phases work from the
 * input and connector tables, so a changed row changes the set-up too.
 */
#include "tovi_hal_resources.h"

#include "core/log.h"
#include "ll/ll_cortex.h"
#include "ll/ll_exti.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_cortex.h"

#define TAG "ToviHalResources"

// One priority for all the pin interrupts, so they do not preempt each other.
#define EXTI_LEVEL 5u
#define USB_DISCONNECT_PULSE_US 5u

// Pins are kept as bit masks, not numbers: PIN(12) is 0x1000.
#define PIN(n) ((uint16_t)(1u << (n)))

const GpioPin gpio_usb_dp = {.port = LlGpioPortA, .pin = PIN(12)};
const GpioPin gpio_usb_dm = {.port = LlGpioPortA, .pin = PIN(11)};
const GpioPin gpio_periph_power = {.port = LlGpioPortA, .pin = PIN(3)};
const GpioPin gpio_speaker = {.port = LlGpioPortB, .pin = PIN(8)};
const GpioPin gpio_vibro = {.port = LlGpioPortA, .pin = PIN(8)};
const GpioPin gpio_i2c_power_scl = {.port = LlGpioPortA, .pin = PIN(9)};
const GpioPin gpio_i2c_power_sda = {.port = LlGpioPortA, .pin = PIN(10)};
const GpioPin gpio_usart_tx = {.port = LlGpioPortB, .pin = PIN(6)};
const GpioPin gpio_usart_rx = {.port = LlGpioPortB, .pin = PIN(7)};
const GpioPin gpio_spi_d_miso = {.port = LlGpioPortC, .pin = PIN(2)};
const GpioPin gpio_spi_d_mosi = {.port = LlGpioPortB, .pin = PIN(15)};
const GpioPin gpio_spi_d_sck = {.port = LlGpioPortD, .pin = PIN(1)};
const GpioPin gpio_display_cs = {.port = LlGpioPortC, .pin = PIN(11)};
const GpioPin gpio_display_rst_n = {.port = LlGpioPortB, .pin = PIN(0)};
const GpioPin gpio_display_di = {.port = LlGpioPortB, .pin = PIN(1)};
const GpioPin gpio_sdcard_cs = {.port = LlGpioPortC, .pin = PIN(12)};
const GpioPin gpio_sdcard_cd = {.port = LlGpioPortC, .pin = PIN(10)};
const GpioPin gpio_ibutton = {.port = LlGpioPortB, .pin = PIN(14)};
const GpioPin gpio_swdio = {.port = LlGpioPortA, .pin = PIN(13)};
const GpioPin gpio_swclk = {.port = LlGpioPortA, .pin = PIN(14)};

// The interrupt line follows the pin number whatever the port, so interrupt pins need different
// numbers. The buttons use 10, 6, 12, 11, 3 and 13.
const GpioPin gpio_button_up = {.port = LlGpioPortB, .pin = PIN(10)};
const GpioPin gpio_button_down = {.port = LlGpioPortC, .pin = PIN(6)};
const GpioPin gpio_button_right = {.port = LlGpioPortB, .pin = PIN(12)};
const GpioPin gpio_button_left = {.port = LlGpioPortB, .pin = PIN(11)};
const GpioPin gpio_button_ok = {.port = LlGpioPortH, .pin = PIN(3)};
const GpioPin gpio_button_back = {.port = LlGpioPortC, .pin = PIN(13)};

const GpioPin gpio_ext_pa7 = {.port = LlGpioPortA, .pin = PIN(7)};
const GpioPin gpio_ext_pa6 = {.port = LlGpioPortA, .pin = PIN(6)};
const GpioPin gpio_ext_pa4 = {.port = LlGpioPortA, .pin = PIN(4)};
const GpioPin gpio_ext_pb3 = {.port = LlGpioPortB, .pin = PIN(3)};
const GpioPin gpio_ext_pb2 = {.port = LlGpioPortB, .pin = PIN(2)};
const GpioPin gpio_ext_pc3 = {.port = LlGpioPortC, .pin = PIN(3)};
const GpioPin gpio_ext_pc1 = {.port = LlGpioPortC, .pin = PIN(1)};
const GpioPin gpio_ext_pc0 = {.port = LlGpioPortC, .pin = PIN(0)};
const GpioPin gpio_ext_pc5 = {.port = LlGpioPortC, .pin = PIN(5)};
const GpioPin gpio_ext_pc4 = {.port = LlGpioPortC, .pin = PIN(4)};
const GpioPin gpio_ext_pa5 = {.port = LlGpioPortA, .pin = PIN(5)};
const GpioPin gpio_ext_pb9 = {.port = LlGpioPortB, .pin = PIN(9)};
const GpioPin gpio_ext_pa0 = {.port = LlGpioPortA, .pin = PIN(0)};
const GpioPin gpio_ext_pa1 = {.port = LlGpioPortA, .pin = PIN(1)};
const GpioPin gpio_ext_pa15 = {.port = LlGpioPortA, .pin = PIN(15)};
const GpioPin gpio_ext_pe4 = {.port = LlGpioPortE, .pin = PIN(4)};
const GpioPin gpio_ext_pa2 = {.port = LlGpioPortA, .pin = PIN(2)};
const GpioPin gpio_ext_pb4 = {.port = LlGpioPortB, .pin = PIN(4)};
const GpioPin gpio_ext_pb5 = {.port = LlGpioPortB, .pin = PIN(5)};
const GpioPin gpio_ext_pd0 = {.port = LlGpioPortD, .pin = PIN(0)};
const GpioPin gpio_ext_pb13 = {.port = LlGpioPortB, .pin = PIN(13)};

// inverted marks a button that reads low when pressed. It also selects the pull, so a wrong flag
// would pull the idle pin to its pressed level.
const InputPin input_pins[] = {
    {.gpio = &gpio_button_up, .key = InputKeyUp, .inverted = true, .name = "Up"},
    {.gpio = &gpio_button_down, .key = InputKeyDown, .inverted = true, .name = "Down"},
    {.gpio = &gpio_button_right, .key = InputKeyRight, .inverted = true, .name = "Right"},
    {.gpio = &gpio_button_left, .key = InputKeyLeft, .inverted = true, .name = "Left"},
    {.gpio = &gpio_button_ok, .key = InputKeyOk, .inverted = false, .name = "OK"},
    {.gpio = &gpio_button_back, .key = InputKeyBack, .inverted = true, .name = "Back"},
};
// Derived from the table, so a new row is picked up by the loops without another edit.
const size_t input_pins_count = sizeof(input_pins) / sizeof(input_pins[0]);

#define NO_ADC ToviHalAdcChannelNone
#define NO_PWM ToviHalPwmOutputIdNone

// The initialisers are positional, so the column order must follow the struct. The last column is
// the debug flag: the early phase parks the 21 rows with false and leaves the other 7 alone, among
// them the two SWD pins, which would cut off a debugger if made analog.
const GpioPinRecord gpio_pins[] = {
    {&gpio_ext_pa7, "PA7", ToviHalAdcChannel12, NO_PWM, 2, false},
    {&gpio_ext_pa6, "PA6", ToviHalAdcChannel11, NO_PWM, 3, false},
    {&gpio_ext_pa4, "PA4", ToviHalAdcChannel9, NO_PWM, 4, false},
    {&gpio_ext_pb3, "PB3", NO_ADC, NO_PWM, 5, false},
    {&gpio_ext_pb2, "PB2", NO_ADC, NO_PWM, 6, false},
    {&gpio_ext_pc3, "PC3", ToviHalAdcChannel4, NO_PWM, 7, false},
    {&gpio_swclk, "PA14", NO_ADC, NO_PWM, 10, true},
    {&gpio_swdio, "PA13", NO_ADC, NO_PWM, 12, true},
    {&gpio_usart_tx, "PB6", NO_ADC, NO_PWM, 13, true},
    {&gpio_usart_rx, "PB7", NO_ADC, NO_PWM, 14, true},
    {&gpio_ext_pc1, "PC1", ToviHalAdcChannel2, NO_PWM, 15, false},
    {&gpio_ext_pc0, "PC0", ToviHalAdcChannel1, NO_PWM, 16, false},
    {&gpio_ibutton, "PB14", NO_ADC, NO_PWM, 17, true},
    {&gpio_ext_pc5, "PC5", ToviHalAdcChannel14, NO_PWM, 20, false},
    {&gpio_ext_pc4, "PC4", ToviHalAdcChannel13, NO_PWM, 21, false},
    {&gpio_ext_pa5, "PA5", ToviHalAdcChannel10, NO_PWM, 22, false},
    {&gpio_ext_pb9, "PB9", NO_ADC, NO_PWM, 23, false},
    {&gpio_ext_pa0, "PA0", ToviHalAdcChannel5, NO_PWM, 24, false},
    {&gpio_ext_pa1, "PA1", ToviHalAdcChannel6, NO_PWM, 25, false},
    {&gpio_ext_pa15, "PA15", NO_ADC, NO_PWM, 28, false},
    {&gpio_ext_pe4, "PE4", NO_ADC, NO_PWM, 30, false},
    {&gpio_ext_pa2, "PA2", ToviHalAdcChannel7, NO_PWM, 31, false},
    {&gpio_ext_pb4, "PB4", NO_ADC, NO_PWM, 32, false},
    {&gpio_ext_pb5, "PB5", NO_ADC, NO_PWM, 33, false},
    {&gpio_ext_pd0, "PD0", NO_ADC, NO_PWM, 34, false},
    {&gpio_ext_pb13, "PB13", NO_ADC, NO_PWM, 35, false},
    {&gpio_usart_rx, "PB7", NO_ADC, NO_PWM, 0, true},
    {&gpio_speaker, "PB8", NO_ADC, NO_PWM, 0, true},
};
const size_t gpio_pins_count = sizeof(gpio_pins) / sizeof(gpio_pins[0]);

// The pull holds a released button at its idle level: up for the inverted ones, down for OK.
// Called once per phase, first with the plain input mode and then with the interrupt mode.
void tovi_hal_resources_init_input_pins(GpioMode mode) {
    for(size_t i = 0; i < input_pins_count; i++) {
        tovi_hal_gpio_init(input_pins[i].gpio, mode, input_pins[i].inverted ? GpioPullUp : GpioPullDown,
                           GpioSpeedLow);
    }
}

void tovi_hal_resources_init_early(void) {
    // A port ignores register writes while its clock is off, so these calls precede all pin
    // set-up. The six ports are those used by the pin constants above; a pin on another port needs
    // its own line.
    tovi_hal_bus_enable(ToviHalBusGPIOA);
    tovi_hal_bus_enable(ToviHalBusGPIOB);
    tovi_hal_bus_enable(ToviHalBusGPIOC);
    tovi_hal_bus_enable(ToviHalBusGPIOD);
    tovi_hal_bus_enable(ToviHalBusGPIOE);
    tovi_hal_bus_enable(ToviHalBusGPIOH);

    // No edge interrupts yet: they wait for the later phase, which also enables the vectors.
    tovi_hal_resources_init_input_pins(GpioModeInput);

    // The motor pin is the vibration module's output: off, push-pull.
    tovi_hal_gpio_write(&gpio_vibro, false);
    // The low level was written first, so the motor does not twitch when the pin becomes an
    // output.
    tovi_hal_gpio_init_simple(&gpio_vibro, GpioModeOutputPushPull);

    // Motor and speaker stay quiet in standby.
    ll_pwr_gpio_pull_config_enable();
    // In standby the output stages no longer drive the pins, and these pulls hold the level
    // instead.
    ll_pwr_gpio_set_pull_down(gpio_vibro.port, gpio_vibro.pin, true);
    // The speaker pin gets only this pull here; its table row is flagged debug, so the parking
    // loop skips it as well.
    ll_pwr_gpio_set_pull_down(gpio_speaker.port, gpio_speaker.pin, true);

    // The external rail's enable is released (latch high, open drain).
    tovi_hal_gpio_write(&gpio_periph_power, true);
    // A high open-drain output does not drive the line. Writing the latch before the mode avoids a
    // short low on the enable.
    tovi_hal_gpio_init(&gpio_periph_power, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);

    // Display held in reset until its driver starts it.
    tovi_hal_gpio_write(&gpio_display_rst_n, false);
    tovi_hal_gpio_init_simple(&gpio_display_rst_n, GpioModeOutputPushPull);
    // The standby pull is opposite to the level driven now: the reset line is held low while
    // running and high in standby.
    ll_pwr_gpio_set_pull_up(gpio_display_rst_n.port, gpio_display_rst_n.pin, true);
    tovi_hal_gpio_write(&gpio_display_di, false);
    tovi_hal_gpio_init_simple(&gpio_display_di, GpioModeOutputPushPull);
    ll_pwr_gpio_set_pull_down(gpio_display_di.port, gpio_display_di.pin, true);

    // A short low on both USB lines makes a host see a disconnect.
    tovi_hal_gpio_write(&gpio_usb_dp, true);
    tovi_hal_gpio_write(&gpio_usb_dm, true);
    // With the latches already high, switching to open drain leaves both lines released, so the
    // pulse starts only with the low writes below.
    tovi_hal_gpio_init_simple(&gpio_usb_dp, GpioModeOutputOpenDrain);
    tovi_hal_gpio_init_simple(&gpio_usb_dm, GpioModeOutputOpenDrain);
    tovi_hal_gpio_write(&gpio_usb_dp, false);
    tovi_hal_gpio_write(&gpio_usb_dm, false);
    // A blocking wait; it sets the least time both lines stay low.
    tovi_hal_cortex_delay_us(USB_DISCONNECT_PULSE_US);
    tovi_hal_gpio_write(&gpio_usb_dp, true);
    tovi_hal_gpio_write(&gpio_usb_dm, true);
    // Analog mode takes the drivers off the lines once the pulse is over.
    tovi_hal_gpio_init_simple(&gpio_usb_dp, GpioModeAnalog);
    tovi_hal_gpio_init_simple(&gpio_usb_dm, GpioModeAnalog);
    // The pins are analog by now, so this only clears the latches and puts no second low on the
    // bus.
    tovi_hal_gpio_write(&gpio_usb_dp, false);
    tovi_hal_gpio_write(&gpio_usb_dm, false);

    for(size_t i = 0; i < gpio_pins_count; i++) {
        // Analog without a pull leaves a free pin undriven and its digital input off, so a
        // floating level costs no current.
        if(!gpio_pins[i].debug) tovi_hal_gpio_init(gpio_pins[i].pin, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    }
}

void tovi_hal_resources_init(void) {
    // Same pins and pulls as in the early phase; only the mode changes, so that press and release
    // both raise an interrupt.
    tovi_hal_resources_init_input_pins(GpioModeInterruptRiseFall);

    tovi_hal_gpio_init(&gpio_sdcard_cd, GpioModeInput, GpioPullNo, GpioSpeedLow);
    // Clears the latch only; an input pin does not drive it.
    tovi_hal_gpio_write(&gpio_sdcard_cd, false);

    // Flagged debug in the table, so the early loop passed it over and it is parked here.
    tovi_hal_gpio_init_simple(&gpio_ibutton, GpioModeAnalog);

    static const int32_t exti_irqns[] = {
        LL_EXTI0_IRQN, LL_EXTI1_IRQN, LL_EXTI2_IRQN, LL_EXTI3_IRQN, LL_EXTI4_IRQN, LL_EXTI9_5_IRQN, LL_EXTI15_10_IRQN,
    };
    for(size_t i = 0; i < sizeof(exti_irqns) / sizeof(exti_irqns[0]); i++) {
        // The priority is set before the enable, so an edge already pending is taken at the
        // intended level.
        ll_nvic_set_priority(exti_irqns[i], EXTI_LEVEL);
        ll_nvic_enable(exti_irqns[i]);
    }

    TOVI_LOG_I(TAG, "Init OK");
}
