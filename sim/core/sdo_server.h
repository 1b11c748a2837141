// The gripper's SDO server: CoE SDO requests in, SDO responses or aborts out, over the
// object dictionary. Expedited, normal and segmented transfers in both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "object_dictionary.h"

namespace sim {

namespace abort_code {
inline constexpr std::uint32_t toggle_bit = 0x05030000;
inline constexpr std::uint32_t unknown_command = 0x05040001;
inline constexpr std::uint32_t unsupported_access = 0x06010000;
inline constexpr std::uint32_t read_only = 0x06010002;
inline constexpr std::uint32_t no_object = 0x06020000;
inline constexpr std::uint32_t length_mismatch = 0x06070010;
inline constexpr std::uint32_t length_too_high = 0x06070012;
inline constexpr std::uint32_t length_too_low = 0x06070013;
inline constexpr std::uint32_t no_subindex = 0x06090011;
inline constexpr std::uint32_t value_range = 0x06090030;
inline constexpr std::uint32_t value_too_high = 0x06090031;
inline constexpr std::uint32_t device_state = 0x08000022;
}  // namespace abort_code

class SdoServer {
  public:
    explicit SdoServer(ObjectDictionary& dictionary) : dictionary_(dictionary) {}

    // request: the mailbox data of an SDO request, from its CoE header on. The response
    // (from its CoE header on, at most capacity bytes) replaces reply; an empty reply
    // means none is due (an abort from the master).
    void handle(const std::uint8_t* request, std::size_t length, AlState state,
                std::size_t capacity, std::vector<std::uint8_t>& reply);
    void reset();

    unsigned long requests() const { return requests_; }
    unsigned long aborts() const { return aborts_; }
    // The values downloaded, in order (the first ones, up to a bound).
    const std::vector<ObjectValue>& downloads() const { return downloads_; }

  private:
    void upload(const std::uint8_t* request, std::size_t capacity,
                std::vector<std::uint8_t>& reply);
    void upload_segment(const std::uint8_t* request, std::size_t capacity,
                        std::vector<std::uint8_t>& reply);
    void download(const std::uint8_t* request, std::size_t length, AlState state,
                  std::vector<std::uint8_t>& reply);
    void download_segment(const std::uint8_t* request, std::size_t length, AlState state,
                          std::vector<std::uint8_t>& reply);
    // The entry an initiate request names, or null after answering with an abort.
    const ObjectEntry* initiate(const std::uint8_t* request, ObjectAddress address,
                                std::vector<std::uint8_t>& reply);
    // The abort code for writing value to address in state, 0 when allowed.
    std::uint32_t check_download(ObjectAddress address, const std::vector<std::uint8_t>& value,
                                 AlState state) const;
    void store(ObjectAddress address, std::vector<std::uint8_t> value);
    void abort(ObjectAddress address, std::uint32_t code, std::vector<std::uint8_t>& reply);

    ObjectDictionary& dictionary_;
    unsigned long requests_ = 0;
    unsigned long aborts_ = 0;
    std::vector<ObjectValue> downloads_;

    struct Segmented {
        bool active = false;
        ObjectAddress address;
        std::vector<std::uint8_t> data;
        std::size_t expected = 0;  // downloads: the complete size announced
        std::size_t offset = 0;    // uploads: bytes already sent
        bool toggle = false;       // the toggle bit the next segment must carry
    };
    Segmented upload_;
    Segmented download_;
};

}  // namespace sim
