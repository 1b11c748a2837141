// The diagnosis side of the simulated slaves: SII contents, error counters and a start in
// an error state, put in place at power-on from the segment's configuration; and the
// simulator options that set them.
#pragma once

#include <functional>
#include <string>

#include "eeprom.h"
#include "segment.h"

namespace sim {

class Slave;
class SlaveController;

// The SII contents a slave at `position` carries: a gripper's identity object values and
// device name (from its own configuration `own`), or a plain slave's, with the segment's
// settings applied.
SiiContents sii_contents(const SegmentConfig& segment, const SegmentConfig& own, int position,
                         bool gripper);

// The SII EEPROM of a slave, at power-on and after a power cycle.
void install_sii(SlaveController& controller, const SegmentConfig& segment,
                 const SegmentConfig& own, int position, bool gripper);
// Everything at the segment's start: the SII EEPROM, the error counters and a start error.
void install_diagnosis(Slave& slave, const SegmentConfig& segment, const SegmentConfig& own,
                       int position);

// Parses one of the options --sii, --error-counter and --start-error; false for any other
// option. `value` takes the option's value. Throws std::invalid_argument naming the option.
bool parse_diagnosis_option(const std::string& option,
                            const std::function<const std::string&()>& value,
                            DiagnosisConfig& config);
// Checks the settings against the segment's slave count.
void check_diagnosis_options(const SegmentConfig& config);

}  // namespace sim
