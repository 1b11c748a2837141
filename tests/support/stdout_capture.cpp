/*
 * Sends standard output's descriptor to a temporary file and later back, returning the text
 * between. The constructor keeps a duplicate of the real descriptor in saved_, whose value also
 * tells whether a capture is running. finish() restores it and resets saved_ to -1, so a later
 * call, such as the destructor's, returns at once with an empty string.
 */
#include "stdout_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "text_file.h"

#ifndef O_BINARY
#define O_BINARY 0  // POSIX knows no text mode
#endif

namespace testsupport {

namespace {

std::string unique_temp_path() {
    static std::atomic<unsigned> serial{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The serial keeps names apart when two calls read the same clock tick.
    const std::string name =
        "mxk7_stdout_" + std::to_string(stamp) + "_" + std::to_string(serial++) + ".txt";
    return (std::filesystem::temp_directory_path() / name).string();
}

void flush_both() {
    std::cout.flush();
    std::fflush(stdout);
}

}  // namespace

StdoutCapture::StdoutCapture() : path_(unique_temp_path()) {
    // Binary, so that the Windows runtime writes the line ends as the code wrote them.
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0600);
    if (file < 0) {
        throw std::runtime_error("cannot create " + path_);
    }
    // Text buffered earlier must leave before the switch, or it would land in the capture.
    flush_both();
    saved_ = dup(fileno(stdout));
    const bool redirected = saved_ >= 0 && dup2(file, fileno(stdout)) >= 0;
    close(file);
    // A throwing constructor gets no destructor call, so the duplicate and the file are released
    // here.
    if (!redirected) {
        if (saved_ >= 0) {
            close(saved_);
            saved_ = -1;
        }
        std::remove(path_.c_str());
        throw std::runtime_error("cannot redirect standard output");
    }
}

StdoutCapture::~StdoutCapture() {
    finish();
}

std::string StdoutCapture::finish() {
    if (saved_ < 0) {
        return {};
    }
    // Text still buffered belongs to the capture; flushed after dup2, it would reach the real
    // output.
    flush_both();
    dup2(saved_, fileno(stdout));
    close(saved_);
    saved_ = -1;
    const std::string text = read_text_file(path_);
    std::remove(path_.c_str());
    return text;
}

}  // namespace testsupport
