#include "e2e_support.h"

#include <sstream>
#include <thread>

namespace backendtest {

open_result open_physical(const simtest::SimLink& link, int station) {
    char error[256] = {};
    mxk7_device* handle = mxk7_open(0, station, link.master_interface().c_str(), 0, error);
    return {gripper_handle(handle), error};
}

read_result read_status(mxk7_device* handle) {
    read_result result;
    char error[256] = {};
    result.ok = mxk7_read(handle, &result.status, error) == 0;
    result.error = error;
    return result;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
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
    std::stringstream in(report_value(report, key));
    for (std::string value; std::getline(in, value, ',');) {
        values.push_back(value);
    }
    return values;
}

}  // namespace backendtest
