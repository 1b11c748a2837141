// Redirects std::cin, std::cout and std::cerr to strings for as long as it lives.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace demotest {

// Swaps the buffers of the three global streams for string buffers on construction and puts the
// saved ones back on destruction, so nested captures have to end in reverse order, as scopes do.
class CapturedStreams {
  public:
    explicit CapturedStreams(const std::string& input = "")
        : in_(input),
          old_in_(std::cin.rdbuf(in_.rdbuf())),
          old_out_(std::cout.rdbuf(out_.rdbuf())),
          old_err_(std::cerr.rdbuf(err_.rdbuf())) {}
    ~CapturedStreams() {
        std::cin.rdbuf(old_in_);
        std::cout.rdbuf(old_out_);
        std::cerr.rdbuf(old_err_);
        std::cin.clear();
        std::cout.clear();
        std::cerr.clear();
    }
    CapturedStreams(const CapturedStreams&) = delete;
    CapturedStreams& operator=(const CapturedStreams&) = delete;

    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }

  private:
    // Declared before the saved pointers, because these buffers must exist when the initializers
    // install them.
    std::istringstream in_;
    std::ostringstream out_;
    std::ostringstream err_;
    std::streambuf* old_in_;
    std::streambuf* old_out_;
    std::streambuf* old_err_;
};

}  // namespace demotest
