/*
 * Opens a device through the C interface on a simulated link, polls and moves it, and turns the
 * simulator's report into strings and lists. Each C call gets a zeroed error buffer, so text found
 * there comes from that call alone. The watch loop reads through read_status, and report_list
 * splits whatever report_value finds.
 */
#include "e2e_support.h"

#include <sstream>
#include <thread>

namespace backendtest {

open_result open_physical(const simtest::SimLink& link, int station) {
    char error[MXK7_ERROR_SIZE] = {};
    mxk7_device* handle = mxk7_open(0, station, link.master_interface().c_str(), 0, error);
    // The result owns the handle and closes it when destroyed; unique_ptr skips the closer for
    // null.
    return {gripper_handle(handle), error};
}

read_result read_status(mxk7_device* handle) {
    read_result result;
    char error[MXK7_ERROR_SIZE] = {};
    result.ok = mxk7_read(handle, &result.status, error) == 0;
    result.error = error;
    return result;
}

session_result watch_and_move(mxk7_device* handle, std::chrono::milliseconds duration,
                              int reads_per_move) {
    session_result session;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        const read_result r = read_status(handle);
        if (!r.ok) {
            session.failure = r.error;
            break;
        }
        ++session.reads;
        // reads_per_move must not be zero, since it divides here.
        if (session.reads % reads_per_move == 0) {
            char error[MXK7_ERROR_SIZE] = {};
            const int target = (session.moves % 2) == 0 ? 3000 : 500;
            // Counted before the call, so a failed move is included in moves.
            ++session.moves;
            if (mxk7_move(handle, target, 5000, -1, error) != 0) {
                session.failure = error;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return session;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // A last check catches a condition that came true during the final sleep.
            return done();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string report_value(const std::map<std::string, std::string>& report, const std::string& key) {
    const auto found = report.find(key);
    return found == report.end() ? "(missing)" : found->second;
}

std::vector<std::string> report_list(const std::map<std::string, std::string>& report,
                                     const std::string& key) {
    std::vector<std::string> values;
    // A missing key yields the single entry "(missing)", an empty value an empty list.
    std::stringstream in(report_value(report, key));
    for (std::string value; std::getline(in, value, ',');) {
        values.push_back(value);
    }
    return values;
}

}  // namespace backendtest
