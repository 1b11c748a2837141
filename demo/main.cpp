/*
 * Hands the arguments to demo::run and returns its result as exit status.
 */
#include "program.h"

int main(int argc, char** argv) {
    return demo::run(argc, argv);
}
