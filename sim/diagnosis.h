// What a diagnosing master reads from each simulated slave besides its state machine: the
// SII EEPROM's identity and name, the controller's error counters, and a gripper left in an
// error state by an earlier session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class AlState : std::uint8_t;

// Fields of a slave's SII EEPROM that a setting replaces; the rest keep the slave's defaults.
struct SiiIdentity {
    std::optional<std::uint32_t> vendor;
    std::optional<std::uint32_t> product;
    std::optional<std::uint32_t> revision;
    std::optional<std::uint32_t> serial;
    std::optional<std::string> name;  // the General category's device name
};

struct SiiSetting {
    int position = 0;
    SiiIdentity identity;
};

// One byte of the error counters, 0x0300..0x0313, at power-on.
struct CounterSetting {
    int position = 0;
    std::uint16_t address = 0;
    std::uint8_t value = 0;
};

// The slave stands in `state` with the error indication and `code`, its station address
// and mailbox SyncManagers as the session that left it there set them.
struct StartError {
    int position = 0;
    AlState state{};
    std::uint16_t code = 0;
};

struct DiagnosisConfig {
    std::vector<SiiSetting> sii;
    std::vector<CounterSetting> counters;
    std::vector<StartError> start_errors;
};

}  // namespace sim
