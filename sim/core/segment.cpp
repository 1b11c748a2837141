#include "sim/segment.h"

#include <stdexcept>

namespace sim {

struct Segment::Impl {
    SegmentConfig config;
};

Segment::Segment(const SegmentConfig& config) : impl_(std::make_unique<Impl>()) {
    if (config.slaves < 1 || config.gripper_at < 0 || config.gripper_at >= config.slaves) {
        throw std::invalid_argument("the gripper must stand on the segment");
    }
    impl_->config = config;
}

Segment::~Segment() = default;

std::size_t Segment::process(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                             std::uint64_t) {
    return 0;
}

void Segment::advance(std::uint64_t) {}
std::size_t Segment::slave_count() const {
    return static_cast<std::size_t>(impl_->config.slaves);
}
std::size_t Segment::gripper_position() const {
    return static_cast<std::size_t>(impl_->config.gripper_at);
}
std::uint8_t Segment::peek(std::size_t, std::uint16_t) const {
    return 0;
}
std::uint16_t Segment::al_status(std::size_t) const {
    return 1;
}
std::uint16_t Segment::al_status_code(std::size_t) const {
    return 0;
}
std::optional<std::vector<std::uint8_t>> Segment::object(std::uint16_t, std::uint8_t) const {
    return std::nullopt;
}
JawState Segment::jaw() const {
    return {};
}
std::vector<std::pair<std::string, std::string>> Segment::report() const {
    return {};
}

}  // namespace sim
