// Reading answers from standard input: the line reader, the two control exceptions and
// the procedure every interactive question follows.
#pragma once

#include <exception>
#include <iostream>
#include <string>

#include "output.h"

namespace demo {

// Standard input is exhausted or broken. Deliberately outside std::exception, so that
// no handler for failures swallows it.
struct End {};
// The user answered "q" to a question.
struct Cancel {};

// One line of standard input without its line feed, trimmed of spaces, tabs and
// carriage returns at both ends. Throws End.
std::string line();

// Written after an answer that fails validation.
inline constexpr const char* retry_line = "输入超出范围或格式有误。重新输入，或按 q 取消。\n";
// For a question whose empty answer is validated as it is.
inline constexpr const char* no_default = nullptr;

// Asks until validate(answer) accepts the answer, and returns what it returns. "q"
// throws Cancel; an empty answer becomes fallback when there is one. A rejected answer
// shows only the retry line, never validate's own message.
template <typename Validate>
auto ask(const std::string& text, const char* fallback, Validate validate) {
    for (;;) {
        std::cout << text << " > ";
        flush_output();
        std::string answer = line();
        if (answer == "q") {
            throw Cancel{};
        }
        if (answer.empty() && fallback != nullptr) {
            answer = std::string(fallback);
        }
        try {
            return validate(answer);
        } catch (const std::exception&) {
            std::cout << retry_line;
        }
    }
}

}  // namespace demo
