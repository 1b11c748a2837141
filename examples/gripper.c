/*
 * Opens a gripper, closes the jaw halfway and waits until it stands there.
 *   gripper            the simulated gripper (no adapter, driver or hardware)
 *   gripper ADAPTER    a physical MX-K7 at station 0 of that capture adapter
 */
#include <mxk7.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
static void pause_ms(int ms) {
    Sleep((DWORD)ms);
}
#else
#include <time.h>
static void pause_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}
#endif

/* mxk7_move returns once the gripper echoes the command; the jaw is still on its way.
 * Polls the status until it stands within 2 steps of target: 0, or -1 with a text. */
static int wait_until_arrived(mxk7_device* gripper, int target, mxk7_status* s, char* error) {
    for (int waited_ms = 0; waited_ms <= 15000; waited_ms += 20) {
        if (mxk7_read(gripper, s, error) != 0) {
            return -1;
        }
        if (s->fault != 0) {
            snprintf(error, MXK7_ERROR_SIZE, "gripper fault %d", s->fault);
            return -1;
        }
        if (!s->moving && abs(s->position - target) <= 2) {
            return 0;
        }
        pause_ms(20);
    }
    snprintf(error, MXK7_ERROR_SIZE, "the jaw did not arrive within 15 s");
    return -1;
}

int main(int argc, char** argv) {
    const char* adapter = argc > 1 ? argv[1] : "";
    char error[MXK7_ERROR_SIZE];
    mxk7_device* gripper = mxk7_open(0, 0, adapter, argc > 1 ? 0 : 1, error);
    if (!gripper) {
        fprintf(stderr, "open: %s\n", error);
        return 1;
    }
    char serial[MXK7_INFO_SIZE], version[MXK7_INFO_SIZE];
    mxk7_info(gripper, serial, version);
    printf("mxk7 %s, gripper %s, software %s\n", MXK7_VERSION_STRING, serial, version);

    const int target = mxk7_position(18.62); /* closing angle in degrees to raw 2047 */
    mxk7_status s;
    int result = mxk7_move(gripper, target, 1000, -1, error);
    if (result == 0) {
        result = wait_until_arrived(gripper, target, &s, error);
    }
    if (result == 0) {
        printf("position %d (%.2f degrees)\n", s.position, mxk7_angle(s.position));
    } else {
        fprintf(stderr, "%s\n", error);
    }
    mxk7_close(gripper);
    return result == 0 ? 0 : 1;
}
