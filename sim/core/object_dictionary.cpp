/*
 * Keeps the gripper's CoE objects in one sorted map from index and subindex to raw bytes plus an
 * access rule, and fills it with defaults that the configuration then alters. Lookups return
 * pointers into that map, null for an absent address, so a caller reads or changes an entry in
 * place. The bytes mean nothing here except for the PDO assignment: its size is worked out by
 * following assignment and mapping objects through the same map, so changed bytes there change the
 * result.
 */
#include "object_dictionary.h"

#include <algorithm>

#include "wire.h"

namespace sim {

// The order of the steps decides which one wins: defaults, configured values, removals, read-only
// marks. An object both configured and removed is gone; one created by the configuration and also
// marked read-only ends up read-only.
ObjectDictionary::ObjectDictionary(const SegmentConfig& config) {
    using A = ObjectAccess;
    set_u32({0x1000, 0}, 0x00000000, A::read_only);  // device type: no device profile
    set_text({0x1008, 0}, config.device_name);
    set_text({0x100A, 0}, "1.02");
    set_u8({0x1018, 0}, 4, A::read_only);
    set_u32({0x1018, 1}, 0x00000000, A::read_only);  // vendor id
    set_u32({0x1018, 2}, 0x00004B37, A::read_only);  // product code
    set_u32({0x1018, 3}, 0x00010002, A::read_only);  // revision
    set_u32({0x1018, 4}, 123, A::read_only);         // serial number

    // SyncManager communication types: mailbox out, mailbox in, outputs, inputs.
    set_u8({0x1C00, 0}, 4, A::read_only);
    for (std::uint8_t sm = 1; sm <= 4; ++sm) {
        set_u8({0x1C00, sm}, sm, A::read_only);
    }

    // Fixed PDO mapping, one PDO assigned per direction.
    set_u8({0x1600, 0}, 2, A::read_only);
    // A mapping entry packs index, subindex and bit length: 0x70000110 is 0x7000:01 with 0x10 = 16
    // bits, and the 0xC0 of the next one is 192 bits, the 24 bytes of 0x7000:02.
    set_u32({0x1600, 1}, 0x70000110, A::read_only);
    set_u32({0x1600, 2}, 0x700002C0, A::read_only);
    set_u8({0x1A00, 0}, 2, A::read_only);
    set_u32({0x1A00, 1}, 0x60000110, A::read_only);
    set_u32({0x1A00, 2}, 0x600002C0, A::read_only);
    set_u8({0x1C12, 0}, 1, A::preop_write);
    set_u16({0x1C12, 1}, 0x1600, A::preop_write);
    set_u8({0x1C13, 0}, 1, A::preop_write);
    set_u16({0x1C13, 1}, 0x1A00, A::preop_write);

    // The mapped objects mirror the process images.
    set_u8({0x6000, 0}, 2, A::read_only);
    set_u16({0x6000, 1}, 0, A::read_only);
    set({0x6000, 2}, std::vector<std::uint8_t>(24, 0), A::read_only);
    set_u8({0x7000, 0}, 2, A::read_only);
    set_u16({0x7000, 1}, 0, A::read_only);
    set({0x7000, 2}, std::vector<std::uint8_t>(24, 0), A::read_only);

    set_u8({0x8000, 0}, 5, A::read_only);
    set_text({0x8000, 1}, "MX-K7");
    set_text({0x8000, 3}, "V2.3");
    set_text({0x8000, 4}, "K7-000123");
    set({0x8000, 5}, {0x15, 0x03, 0x24, 0x20}, A::read_only);  // BCD 15.03.2024

    for (const ObjectValue& object : config.objects) {
        ObjectEntry* entry = find(object.address);
        // A known object takes the new bytes but keeps its access rule. Its length may change as
        // well.
        if (entry != nullptr) {
            entry->value = object.bytes;
        } else {
            // A created slot of an assignment object follows the rules of its siblings.
            const bool assignment =
                object.address.index == 0x1C12 || object.address.index == 0x1C13;
            set(object.address, object.bytes, assignment ? A::preop_write : A::read_write);
        }
    }
    for (const ObjectAddress& address : config.removed_objects) {
        entries_.erase(address);
    }
    for (const ObjectAddress& address : config.readonly_objects) {
        if (ObjectEntry* entry = find(address)) {
            entry->access = A::read_only;
        }
    }
}

const ObjectEntry* ObjectDictionary::find(ObjectAddress address) const {
    const auto it = entries_.find(address);
    return it == entries_.end() ? nullptr : &it->second;
}

ObjectEntry* ObjectDictionary::find(ObjectAddress address) {
    const auto it = entries_.find(address);
    return it == entries_.end() ? nullptr : &it->second;
}

bool ObjectDictionary::has_index(std::uint16_t index) const {
    // Subindex 0 is the lowest key an index can have, so the first entry at or after it shows
    // whether any subindex exists, even if subindex 0 itself was removed.
    const auto it = entries_.lower_bound(ObjectAddress{index, 0});
    return it != entries_.end() && it->first.index == index;
}

void ObjectDictionary::set(ObjectAddress address, std::vector<std::uint8_t> value,
                           ObjectAccess access) {
    // Creates the entry or replaces all of it, access rule included.
    entries_[address] = ObjectEntry{std::move(value), access};
}

void ObjectDictionary::set_value(ObjectAddress address, const std::uint8_t* data,
                                 std::size_t length) {
    // Only the bytes and their length change. The access rule is neither tested nor altered, and
    // an absent address stays absent.
    if (ObjectEntry* entry = find(address)) {
        entry->value.assign(data, data + length);
    }
}

// No terminating zero is stored; the size of the value is the length of the text.
void ObjectDictionary::set_text(ObjectAddress address, std::string_view text) {
    set(address, std::vector<std::uint8_t>(text.begin(), text.end()), ObjectAccess::read_only);
}

void ObjectDictionary::set_u8(ObjectAddress address, std::uint8_t value, ObjectAccess access) {
    set(address, {value}, access);
}

void ObjectDictionary::set_u16(ObjectAddress address, std::uint16_t value, ObjectAccess access) {
    std::vector<std::uint8_t> bytes(2);
    wire::put_u16(bytes.data(), 0, value);
    set(address, std::move(bytes), access);
}

void ObjectDictionary::set_u32(ObjectAddress address, std::uint32_t value, ObjectAccess access) {
    std::vector<std::uint8_t> bytes(4);
    wire::put_u32(bytes.data(), 0, value);
    set(address, std::move(bytes), access);
}

// Adds up the bit lengths of all mapped entries. With the defaults, 0x1C13 assigns one PDO,
// 0x1A00, whose entries give 16 + 192 = 208 bits, so 26 bytes. A count of 0 is a valid image of 0
// bytes, unlike the empty result for a missing or wrongly sized entry.
std::optional<std::size_t> ObjectDictionary::assigned_image_size(std::uint16_t assignment) const {
    const ObjectEntry* count = find({assignment, 0});
    if (count == nullptr || count->value.size() != 1) {
        return std::nullopt;
    }
    std::size_t bits = 0;
    for (std::uint8_t slot = 1; slot <= count->value[0]; ++slot) {
        const ObjectEntry* pdo = find({assignment, slot});
        if (pdo == nullptr || pdo->value.size() != 2) {
            return std::nullopt;
        }
        const std::uint16_t pdo_index = wire::get_u16(pdo->value.data(), 0);
        if (pdo_index == 0) {
            continue;  // an empty slot maps nothing
        }
        const ObjectEntry* entries = find({pdo_index, 0});
        if (entries == nullptr || entries->value.size() != 1) {
            return std::nullopt;
        }
        for (std::uint8_t i = 1; i <= entries->value[0]; ++i) {
            const ObjectEntry* entry = find({pdo_index, i});
            if (entry == nullptr || entry->value.size() != 4) {
                return std::nullopt;
            }
            // Only the length in the low byte counts; the mapped object itself is not looked up.
            bits += wire::get_u32(entry->value.data(), 0) & 0xFF;
        }
    }
    // Rounds up to whole bytes: 9 bits need 2.
    return (bits + 7) / 8;
}

}  // namespace sim
