/*
 * Wraps the library's C calls so that failures arrive as exceptions. Each call that can fail gets
 * its own zeroed error buffer, and a null handle or nonzero result sends that buffer's text
 * through fail. The adapter list is gathered by a callback that appends to the caller's vector.
 */
#include "gripper.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

namespace mxk7 {
namespace {

constexpr std::size_t error_size = MXK7_ERROR_SIZE;
constexpr std::size_t identity_size = MXK7_INFO_SIZE;

using error_buffer = std::array<char, error_size>;

// The text up to the first NUL, never reading past the buffer's end.
std::string text_of(const char* buffer, std::size_t size) {
    // Without a NUL, find returns the end pointer and the whole buffer becomes the text.
    return std::string(buffer, std::find(buffer, buffer + size, '\0'));
}

[[noreturn]] void fail(const error_buffer& error) {
    throw std::runtime_error(text_of(error.data(), error.size()));
}

// Called from the constructor's initializer: when it throws, no Gripper exists and its destructor
// does not run, so mxk7_close is not reached with a null handle.
mxk7_device* open_handle(int master, int station, const std::string& adapter, bool dry_run) {
    error_buffer error{};
    mxk7_device* handle =
        mxk7_open(master, station, adapter.c_str(), dry_run ? 1 : 0, error.data());
    if (handle == nullptr) {
        fail(error);
    }
    return handle;
}

// user is the list whose address adapters passes in. A null pointer becomes an empty string, since
// std::string cannot be built from null.
void MXK7_CALL collect(const char* name, const char* description, void* user) {
    static_cast<adapter_list*>(user)->emplace_back(name != nullptr ? name : "",
                                                   description != nullptr ? description : "");
}

}  // namespace

Gripper::Gripper(int master, int station, const std::string& adapter, bool dry_run)
    : handle(open_handle(master, station, adapter, dry_run)) {}

Gripper::~Gripper() {
    mxk7_close(handle);
}

mxk7_status Gripper::read() {
    mxk7_status status{};
    error_buffer error{};
    if (mxk7_read(handle, &status, error.data()) != 0) {
        fail(error);
    }
    return status;
}

std::pair<std::string, std::string> Gripper::info() {
    // The library always writes a terminated string into each.
    char serial[identity_size];
    char version[identity_size];
    mxk7_info(handle, serial, version);
    return {text_of(serial, identity_size), text_of(version, identity_size)};
}

void Gripper::move(int position, int speed, int torque) {
    error_buffer error{};
    if (mxk7_move(handle, position, speed, torque, error.data()) != 0) {
        fail(error);
    }
}

adapter_list adapters() {
    adapter_list list;
    error_buffer error{};
    if (mxk7_list_adapters(collect, &list, error.data()) != 0) {
        fail(error);
    }
    return list;
}

}  // namespace mxk7
