/*
 * Drives the LED chip over I2C: direct PWM and current per channel, plus small programs that the
 * chip's engines run by themselves. Fades and blinks are built as 16-word programs, which one
 * routine loads, maps to the channel and starts, returning while the chip plays them. The state
 * lives in the chip: ENABLE, OP_MODE and LED_MAP pack several engines or channels into one byte,
 * so they change by read-modify-write, which relies on the caller holding the bus throughout. The
 * chip must be enabled before a program starts, because the start keeps the upper ENABLE bits as
 * it finds them.
 */
#include "lp5562.h"

#include "core/kernel.h"

#define LP5562_REG_ENABLE 0x00u
#define LP5562_REG_OP_MODE 0x01u
#define LP5562_REG_B_PWM 0x02u
#define LP5562_REG_G_PWM 0x03u
#define LP5562_REG_R_PWM 0x04u
#define LP5562_REG_B_CURRENT 0x05u
#define LP5562_REG_G_CURRENT 0x06u
#define LP5562_REG_R_CURRENT 0x07u
#define LP5562_REG_CONFIG 0x08u
#define LP5562_REG_RESET 0x0Du
#define LP5562_REG_W_PWM 0x0Eu
#define LP5562_REG_W_CURRENT 0x0Fu
#define LP5562_REG_PROGRAM_1 0x10u
#define LP5562_REG_LED_MAP 0x70u

#define LP5562_PROGRAM_WORDS 16u
#define LP5562_ENABLE_WAIT_US 500u
#define LP5562_LOAD_WAIT_US 100u

#define LP5562_MODE_DISABLED 0x0u
#define LP5562_MODE_LOAD 0x1u
#define LP5562_MODE_RUN 0x2u

#define LP5562_CMD_SET_PWM 0x4000u
#define LP5562_CMD_BRANCH_ONCE_TO_1 0xA081u
#define LP5562_CMD_END 0xC000u
#define LP5562_CMD_GO_TO_START 0x0000u
#define LP5562_STEP_MAX 63u

static void lp5562_write(const ToviHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    tovi_hal_i2c_write_reg_8(handle, LP5562_ADDRESS, reg, value, LP5562_I2C_TIMEOUT);
}

static uint8_t lp5562_read(const ToviHalI2cBusHandle* handle, uint8_t reg) {
    // Starts at 0 so that a read that stores nothing still yields a defined value.
    uint8_t value = 0;
    tovi_hal_i2c_read_reg_8(handle, LP5562_ADDRESS, reg, &value, LP5562_I2C_TIMEOUT);
    return value;
}

// Engine bits in ENABLE and OP_MODE.
static uint8_t lp5562_engine_shift(LP5562Engine eng) {
    // Engine 1 sits highest: shifts are 4, 2 and 0 for engines 1, 2 and 3.
    return (uint8_t)((3 - eng) * 2);
}

// Replaces one engine's two-bit field and keeps the rest, including the two top bits that
// lp5562_enable sets. Engine 2 to run in 0xC0 gives 0xC8.
static uint8_t lp5562_set_engine_mode(uint8_t reg, LP5562Engine eng, uint8_t mode) {
    uint8_t shift = lp5562_engine_shift(eng);
    return (uint8_t)((reg & ~(0x3u << shift)) | ((mode & 0x3u) << shift));
}

// Rejects LP5562Direct in particular: its value 0 would give shift 6 and overwrite the top two
// bits of ENABLE.
static bool lp5562_engine_valid(LP5562Engine eng) {
    return eng >= LP5562Engine1 && eng <= LP5562Engine3;
}

void lp5562_reset(const ToviHalI2cBusHandle* handle) {
    lp5562_write(handle, LP5562_REG_RESET, 0xFF);
}

void lp5562_configure(const ToviHalI2cBusHandle* handle) {
    // Internal clock, power save, high-frequency PWM.
    lp5562_write(handle, LP5562_REG_CONFIG, 0x61);
    // Zero in each two-bit field is LP5562Direct, so all four channels follow their PWM registers
    // until a program is mapped.
    lp5562_write(handle, LP5562_REG_LED_MAP, 0x00);
}

void lp5562_enable(const ToviHalI2cBusHandle* handle) {
    // Chip enable with logarithmic PWM; the chip needs its start-up time before use.
    lp5562_write(handle, LP5562_REG_ENABLE, 0xC0);
    tovi_delay_us(LP5562_ENABLE_WAIT_US);
}

// Matches exactly one channel bit. A combined mask returns false with the outputs unset, so the
// setters then write nothing and the getter returns 0.
static bool lp5562_channel_regs(LP5562Channel channel, uint8_t* pwm, uint8_t* current) {
    switch(channel) {
    case LP5562ChannelRed:
        *pwm = LP5562_REG_R_PWM;
        *current = LP5562_REG_R_CURRENT;
        return true;
    case LP5562ChannelGreen:
        *pwm = LP5562_REG_G_PWM;
        *current = LP5562_REG_G_CURRENT;
        return true;
    case LP5562ChannelBlue:
        *pwm = LP5562_REG_B_PWM;
        *current = LP5562_REG_B_CURRENT;
        return true;
    case LP5562ChannelWhite:
        *pwm = LP5562_REG_W_PWM;
        *current = LP5562_REG_W_CURRENT;
        return true;
    default:
        return false;
    }
}

void lp5562_set_channel_current(const ToviHalI2cBusHandle* handle, LP5562Channel channel, uint8_t value) {
    uint8_t pwm, current;
    if(!lp5562_channel_regs(channel, &pwm, &current)) return;
    lp5562_write(handle, current, value);
}

void lp5562_set_channel_value(const ToviHalI2cBusHandle* handle, LP5562Channel channel, uint8_t value) {
    uint8_t pwm, current;
    if(!lp5562_channel_regs(channel, &pwm, &current)) return;
    lp5562_write(handle, pwm, value);
}

uint8_t lp5562_get_channel_value(const ToviHalI2cBusHandle* handle, LP5562Channel channel) {
    uint8_t pwm, current;
    if(!lp5562_channel_regs(channel, &pwm, &current)) return 0;
    return lp5562_read(handle, pwm);
}

void lp5562_set_channel_src(const ToviHalI2cBusHandle* handle, LP5562Channel channel, LP5562Engine src) {
    // LED_MAP bit positions per channel, in the order red, green, blue, white.
    static const struct {
        LP5562Channel channel;
        uint8_t shift;
    } map[] = {
        {LP5562ChannelRed, 4},
        {LP5562ChannelGreen, 2},
        {LP5562ChannelBlue, 0},
        {LP5562ChannelWhite, 6},
    };
    for(size_t i = 0; i < sizeof(map) / sizeof(map[0]); i++) {
        if(!(channel & map[i].channel)) continue;
        uint8_t reg = lp5562_read(handle, LP5562_REG_LED_MAP);
        // The engine number is itself the field value: green on engine 2 clears mask 0x0C and sets
        // 0x08.
        reg = (uint8_t)((reg & ~(0x3u << map[i].shift)) | ((src & 0x3u) << map[i].shift));
        lp5562_write(handle, LP5562_REG_LED_MAP, reg);
    }
}

void lp5562_execute_program(const ToviHalI2cBusHandle* handle, LP5562Engine eng, LP5562Channel ch,
                            uint16_t* program) {
    if(!lp5562_engine_valid(eng)) return;
    // Taken before loading and written back last, with only this engine's field changed to run.
    uint8_t enable = lp5562_read(handle, LP5562_REG_ENABLE);
    uint8_t op_mode = lp5562_read(handle, LP5562_REG_OP_MODE);

    // Program memory only accepts writes while its engine is in load mode.
    lp5562_write(handle, LP5562_REG_OP_MODE, lp5562_set_engine_mode(op_mode, eng, LP5562_MODE_LOAD));
    tovi_delay_us(LP5562_LOAD_WAIT_US);

    // Swaps the caller's array itself, so a second call with the same array would send the bytes
    // reversed; rebuild the program before each call.
    for(size_t i = 0; i < LP5562_PROGRAM_WORDS; i++) {
        uint16_t word = program[i];
        program[i] = (uint16_t)((word >> 8) | (word << 8));
    }
    // Each engine has its own 32-byte program area: 0x10, 0x30 and 0x50. All 16 words are sent, so
    // nothing of a previous program remains.
    tovi_hal_i2c_write_mem(handle, LP5562_ADDRESS, (uint8_t)(LP5562_REG_PROGRAM_1 + (eng - 1) * 0x20),
                           (const uint8_t*)program, LP5562_PROGRAM_WORDS * 2, LP5562_I2C_TIMEOUT);

    op_mode = lp5562_read(handle, LP5562_REG_OP_MODE);
    lp5562_write(handle, LP5562_REG_OP_MODE, lp5562_set_engine_mode(op_mode, eng, LP5562_MODE_RUN));

    // The channel is handed over before ENABLE starts the engine, so the program's first commands
    // already reach the LED.
    lp5562_set_channel_src(handle, ch, eng);

    lp5562_write(handle, LP5562_REG_ENABLE, lp5562_set_engine_mode(enable, eng, LP5562_MODE_RUN));
}

// Changes OP_MODE alone; the channel stays mapped to the engine until lp5562_set_channel_src moves
// it.
void lp5562_stop_program(const ToviHalI2cBusHandle* handle, LP5562Engine eng) {
    if(!lp5562_engine_valid(eng)) return;
    uint8_t op_mode = lp5562_read(handle, LP5562_REG_OP_MODE);
    lp5562_write(handle, LP5562_REG_OP_MODE, lp5562_set_engine_mode(op_mode, eng, LP5562_MODE_DISABLED));
}

// Step time in engine units (twice the milliseconds) to a step field and prescale bit.
static uint16_t lp5562_step(uint32_t units, uint16_t* prescale) {
    *prescale = 0;
    if(units > LP5562_STEP_MAX) {
        // The prescaled step is 32 times longer and the division rounds down: 100 units become 3
        // steps, or 96 units.
        units /= 32;
        *prescale = 1;
    }
    // A step of at least 1 keeps short times valid, and the cap of 63 fits the six-bit field below
    // the prescale bit. The longest step is 63 * 32 = 2016 units, about one second.
    if(units < 1) units = 1;
    if(units > LP5562_STEP_MAX) units = LP5562_STEP_MAX;
    return (uint16_t)units;
}

// Prescale goes to bit 14, step to bits 13..8, direction to bit 7 and count to bits 6..0. A count
// of 0 leaves the PWM alone and just waits one step, which the blink uses.
static uint16_t lp5562_ramp_word(uint16_t prescale, uint16_t step, bool decrement, uint16_t count) {
    return (uint16_t)((prescale << 14) | (step << 8) | (decrement ? 0x80u : 0u) | (count & 0x7Fu));
}

void lp5562_execute_ramp(const ToviHalI2cBusHandle* handle, LP5562Engine eng, LP5562Channel ch, uint8_t val_start,
                         uint8_t val_end, uint16_t time) {
    // Also keeps delta from being zero in the division below.
    if(val_start == val_end) return;
    lp5562_set_channel_src(handle, ch, LP5562Direct);

    uint16_t delta = (uint16_t)(val_start > val_end ? val_start - val_end : val_end - val_start);
    uint16_t prescale;
    // Time per PWM step: 0 to 200 in 1000 ms gives 2000 / 200 = 10 units, and two passes of 100
    // steps take the full 2000 units. Rounding and the minimum step make the real time
    // approximate.
    uint16_t step = lp5562_step(((uint32_t)time * 2u) / delta, &prescale);

    // The ramp runs twice (branch back once), half the distance each time; an odd distance
    // leaves one step, so the end value is set before the engine stops (a fade to 0 would
    // otherwise leave the backlight at 1).
    uint16_t program[LP5562_PROGRAM_WORDS] = {0};
    program[0] = (uint16_t)(LP5562_CMD_SET_PWM | val_start);
    // Halving keeps the count within seven bits: the largest delta, 255, gives 127.
    program[1] = lp5562_ramp_word(prescale, step, val_start > val_end, (uint16_t)(delta / 2));
    program[2] = LP5562_CMD_BRANCH_ONCE_TO_1;
    program[3] = (uint16_t)(LP5562_CMD_SET_PWM | val_end);
    program[4] = LP5562_CMD_END;

    lp5562_execute_program(handle, eng, ch, program);
    // The next fade starts from the register.
    lp5562_set_channel_value(handle, ch, val_end);
}

void lp5562_execute_blink(const ToviHalI2cBusHandle* handle, LP5562Engine eng, LP5562Channel ch, uint16_t on_time,
                          uint16_t period, uint8_t brightness) {
    lp5562_set_channel_src(handle, ch, LP5562Direct);

    uint16_t prescale_on, prescale_off;
    uint16_t t_on = lp5562_step((uint32_t)on_time * 2u, &prescale_on);
    // The off phase is the rest of the period, so `period` must not be shorter than `on_time`.
    // Each phase is capped separately at about one second.
    uint16_t t_off = lp5562_step((uint32_t)(uint16_t)(period - on_time) * 2u, &prescale_off);

    uint16_t program[LP5562_PROGRAM_WORDS] = {0};
    program[0] = (uint16_t)(LP5562_CMD_SET_PWM | brightness);
    program[1] = lp5562_ramp_word(prescale_on, t_on, false, 0);
    program[2] = LP5562_CMD_SET_PWM | 0;
    program[3] = lp5562_ramp_word(prescale_off, t_off, false, 0);
    // Loops in the chip without further bus traffic, until the engine is stopped or given another
    // program.
    program[4] = LP5562_CMD_GO_TO_START;

    lp5562_execute_program(handle, eng, ch, program);
}
