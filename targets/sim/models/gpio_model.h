// GPIO ports of the simulated device and the board around them. Each pin has its
// registers (mode, output type, speed, pull, alternate function, output latch) and a pad
// level worked out from them and from what the board does to the pin: a device model may
// drive it, or a board resistor may pull it. Level changes are seen by the EXTI lines and
// by watchers (device models listening to a chip select, a reset or a data/command line).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace sim {

enum class Port : uint8_t { A = 0, B = 1, C = 2, D = 3, E = 4, H = 7 };

struct Pin {
    Port port;
    uint8_t number; // 0-15
    bool operator==(const Pin&) const = default;
};

enum class PinMode : uint8_t { Input = 0, Output = 1, Alternate = 2, Analog = 3 };
enum class PinPull : uint8_t { None = 0, Up = 1, Down = 2 };

class Gpio {
public:
    static constexpr size_t kPorts = 8;
    Gpio();

    struct PinState {
        PinMode mode = PinMode::Analog;
        bool open_drain = false;
        uint8_t speed = 0;
        PinPull pull = PinPull::None;
        uint8_t alternate = 0;
        bool latch = false;
        std::optional<bool> driven;     // a device model drives the pad
        std::optional<bool> board_pull; // a resistor on the board
        bool standby_pull_up = false, standby_pull_down = false;
        bool level = false; // the pad
    };

    // Register side (the low-level layer). Writes to a port whose clock is off are ignored
    // and reads give 0, as the device does.
    void set_mode(Port port, uint8_t pin, PinMode mode);
    void set_open_drain(Port port, uint8_t pin, bool open_drain);
    void set_speed(Port port, uint8_t pin, uint8_t speed);
    void set_pull(Port port, uint8_t pin, PinPull pull);
    void set_alternate(Port port, uint8_t pin, uint8_t function);
    void write_latches(Port port, uint16_t set, uint16_t reset);
    uint16_t read_latches(Port port);
    uint16_t read_inputs(Port port);
    void set_standby_pull(Port port, uint16_t mask, bool up, bool on);
    bool standby_pull_enabled = false;

    // Board side (device models and tests): no clock needed, these are wires.
    void drive(Pin pin, bool level);
    void release(Pin pin);
    void set_board_pull(Pin pin, std::optional<bool> level);
    bool level(Pin pin) const;
    const PinState& state(Pin pin) const;
    // Watches the pad level; the callback gets the new level on every change.
    int watch(Pin pin, std::function<void(bool level)> callback);
    void unwatch(int id);

    static bool valid(Port port);

private:
    PinState& at(Port port, uint8_t pin);
    bool port_clocked(Port port);
    void update(Port port, uint8_t pin);

    std::array<std::array<PinState, 16>, kPorts> pins_{};
    struct Watch {
        int id;
        Pin pin;
        std::function<void(bool)> callback;
    };
    std::vector<Watch> watches_;
    int next_watch_ = 1;
};

inline Gpio& gpio() {
    static Gpio instance;
    return instance;
}

} // namespace sim
