/*
 * Two grippers on one EtherCAT line, in one program: the first closes halfway while the
 * second opens fully, both at once, and each reports where it stands.
 *   two_grippers ADAPTER [FIRST SECOND]   the stations of the two grippers (default 0 1)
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

/* 1 once the gripper stands within 2 steps of target, 0 while it moves, -1 on a failure. */
static int arrived(mxk7_device* gripper, int target, mxk7_status* s, char* error) {
    if (mxk7_read(gripper, s, error) != 0) {
        return -1;
    }
    if (s->fault != 0) {
        snprintf(error, MXK7_ERROR_SIZE, "gripper fault %d", s->fault);
        return -1;
    }
    return !s->moving && abs(s->position - target) <= 2;
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        fprintf(stderr, "usage: two_grippers ADAPTER [FIRST SECOND]\n");
        return 2;
    }
    const int stations[2] = {argc == 4 ? atoi(argv[2]) : 0, argc == 4 ? atoi(argv[3]) : 1};
    const int targets[2] = {mxk7_position(18.62), 0}; /* half closed; fully open */
    mxk7_device* grippers[2] = {NULL, NULL};
    char error[MXK7_ERROR_SIZE];
    int result = 1;
    /* Each open joins the segment of the adapter: the second is brought up while the first
     * runs. Each handle is its own: status, moves, failures and close. */
    for (int i = 0; i < 2; ++i) {
        grippers[i] = mxk7_open(0, stations[i], argv[1], 0, error);
        if (!grippers[i]) {
            fprintf(stderr, "station %d: %s\n", stations[i], error);
            goto close;
        }
        char serial[MXK7_INFO_SIZE], version[MXK7_INFO_SIZE];
        mxk7_info(grippers[i], serial, version);
        printf("station %d: gripper %s\n", stations[i], serial);
    }
    for (int i = 0; i < 2; ++i) {
        if (mxk7_move(grippers[i], targets[i], 1000, -1, error) != 0) {
            fprintf(stderr, "station %d: %s\n", stations[i], error);
            goto close;
        }
    }
    mxk7_status s[2];
    int done[2] = {0, 0};
    for (int waited_ms = 0; !(done[0] && done[1]); waited_ms += 20) {
        for (int i = 0; i < 2; ++i) {
            if (!done[i] && (done[i] = arrived(grippers[i], targets[i], &s[i], error)) < 0) {
                fprintf(stderr, "station %d: %s\n", stations[i], error);
                goto close;
            }
        }
        if (waited_ms > 15000) {
            fprintf(stderr, "the jaws did not arrive within 15 s\n");
            goto close;
        }
        pause_ms(20);
    }
    for (int i = 0; i < 2; ++i) {
        printf("station %d: position %d (%.2f degrees)\n", stations[i], s[i].position,
               mxk7_angle(s[i].position));
    }
    result = 0;
close:
    /* Each close takes its own gripper to PRE-OP; the adapter closes with the last. */
    for (int i = 0; i < 2; ++i) {
        mxk7_close(grippers[i]);
    }
    return result;
}
