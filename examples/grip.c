/*
 * Grips a part and says whether it holds the right one.
 *   grip               the simulated gripper: nothing between its fingers, so "no part"
 *   grip ADAPTER       a physical MX-K7 at station 0 of that capture adapter
 * The right part leaves the jaw at rest between raw 1400 and 1600.
 */
#include <mxk7.h>
#include <stdio.h>

static const char* outcome_name(int outcome) {
    switch (outcome) {
        case MXK7_GRIP_HOLDING:
            return "holding";
        case MXK7_GRIP_NO_PART:
            return "no part";
        case MXK7_GRIP_WRONG_PART:
            return "wrong part";
        default:
            return "stopped";
    }
}

int main(int argc, char** argv) {
    char error[MXK7_ERROR_SIZE];
    mxk7_device* gripper = mxk7_open(0, 0, argc > 1 ? argv[1] : "", argc > 1 ? 0 : 1, error);
    if (!gripper) {
        fprintf(stderr, "open: %s\n", error);
        return 1;
    }
    /* Close fully at 50 % speed and 30 % torque; the verdict within 10 s. */
    mxk7_grip_result grip;
    grip.size = sizeof grip;
    int result = mxk7_grip(gripper, 4095, 500, 30, 1400, 1600, 10000, &grip, error);
    if (result == 0) {
        printf("%s at %d, load %d per mille, after %d ms\n", outcome_name(grip.outcome),
               grip.position, grip.load, grip.elapsed_ms);
        result = mxk7_holding(gripper, error);
    }
    if (result == 1) {
        printf("holding the part\n");
    } else if (result == 0) {
        printf("not holding a part\n");
    } else {
        fprintf(stderr, "%s\n", error);
    }
    mxk7_close(gripper);
    return result < 0 ? 1 : 0;
}
