// A packet capture of one interface into a pcap file, by dumpcap, for tests that let
// tshark judge the frames afterwards.
#pragma once

#include <memory>
#include <string>

namespace testsupport {
class ChildProcess;
}

namespace simtest {

class Capture {
  public:
    // Starts dumpcap on interface and waits (bounded) until it captures. Throws
    // std::runtime_error with dumpcap's words when it does not.
    Capture(const std::string& interface, const std::string& path);
    // Stops the capture if still running.
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Stops dumpcap and waits until the file is complete.
    void stop();
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string log_path_;
    std::unique_ptr<testsupport::ChildProcess> dumpcap_;
};

// Whether a program is on the PATH.
bool have_program(const std::string& name);

}  // namespace simtest
