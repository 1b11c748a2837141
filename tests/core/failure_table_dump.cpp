// Writes one sample text a line for each entry of the failure-text table, after its kind:
// "<kind>\t<text>". check_error_kinds.py hands them to the Python package.
#include <cstdio>
#include <string>

#include "failure_texts.h"

int main() {
    for (const k7::failure::entry& e : k7::failure::table()) {
        std::string sample = e.head;
        if (e.form == k7::failure::shape::number) {
            sample += "7";
        } else if (e.form == k7::failure::shape::detail) {
            sample += "detail";
        }
        sample += e.tail;
        std::printf("%d\t%s\n", e.kind, sample.c_str());
    }
    return 0;
}
