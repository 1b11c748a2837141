// The gripper's CoE object dictionary: values as stored bytes (little-endian), with the
// access rules an SDO server applies to downloads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "segment.h"

namespace sim {

enum class ObjectAccess {
    read_only,
    read_write,
    preop_write,  // writable in PRE-OP only (PDO assignment)
};

struct ObjectEntry {
    std::vector<std::uint8_t> value;
    ObjectAccess access = ObjectAccess::read_only;
};

class ObjectDictionary {
  public:
    // The gripper's defaults, then the configuration's changes.
    explicit ObjectDictionary(const SegmentConfig& config);

    const ObjectEntry* find(ObjectAddress address) const;
    ObjectEntry* find(ObjectAddress address);
    bool has_index(std::uint16_t index) const;
    void set(ObjectAddress address, std::vector<std::uint8_t> value, ObjectAccess access);
    void set_value(ObjectAddress address, const std::uint8_t* data, std::size_t length);

    // Size in bytes of the process image that an assignment object (0x1C12/0x1C13)
    // describes through its mapping objects; nothing when an assigned PDO is not there.
    std::optional<std::size_t> assigned_image_size(std::uint16_t assignment) const;

  private:
    void set_text(ObjectAddress address, std::string_view text);
    void set_u8(ObjectAddress address, std::uint8_t value, ObjectAccess access);
    void set_u16(ObjectAddress address, std::uint16_t value, ObjectAccess access);
    void set_u32(ObjectAddress address, std::uint32_t value, ObjectAccess access);

    std::map<ObjectAddress, ObjectEntry> entries_;
};

}  // namespace sim
