/*
 * mxk7 -- driver library for the MX-K7 single-axis electric gripper.
 *
 * Plain C interface. Every function that can fail takes a caller-owned error buffer as
 * its last argument: it may be NULL; otherwise it must hold at least MXK7_ERROR_SIZE (256)
 * bytes. On failure the message is copied there (never interpreted as a format), cut to
 * 255 bytes plus a terminating zero. A succeeding call leaves the buffer untouched.
 *
 * Raw positions run 0..4095 (0 fully open, 4095 fully closed), which is linearly a
 * closing angle of 0..37.24225668350351 degrees.
 */
#ifndef MXK7_H
#define MXK7_H

/* Version of this interface and of the library built with it. These lines are the
 * project's version (project() in the top CMakeLists.txt) written out, so that the header
 * is complete on its own also in the source tree; configuring refuses to go on while they
 * differ from it. */
#define MXK7_VERSION_MAJOR 1
#define MXK7_VERSION_MINOR 0
#define MXK7_VERSION_PATCH 0
#define MXK7_VERSION_STRING "1.0.0"

/* The smallest buffers the caller passes: an error buffer (see above) and each of the
 * two identity buffers of mxk7_info. */
#define MXK7_ERROR_SIZE 256
#define MXK7_INFO_SIZE 128

#if defined(_WIN32)
#define MXK7_CALL __cdecl
#if defined(MXK7_BUILDING)
#define MXK7_API __declspec(dllexport)
#else
#define MXK7_API __declspec(dllimport)
#endif
#else
#define MXK7_CALL
#define MXK7_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Newest feedback of a gripper: ten signed 32-bit fields, already widened. */
typedef struct mxk7_status {
    int command;     /* command code being executed: 0xA0, 0xA1 or 0xAA */
    int fault;       /* 0 = no fault, 1..255 = fault code reported by the gripper */
    int position;    /* present jaw position, raw 0..4095 */
    int target;      /* target the gripper works towards, raw 0..4095 */
    int speed;       /* present speed, -2048..2047, gripper units */
    int current;     /* motor current in mA, -2048..2047 */
    int load;        /* load in per mille, -32768..32767 */
    int voltage;     /* supply voltage in 0.1 V, 0..255 (120 = 12.0 V) */
    int temperature; /* degrees Celsius, 0..255 */
    int moving;      /* 1 while the jaw moves, else 0 */
} mxk7_status;

/* One open gripper, physical or simulated. Opaque. */
typedef struct mxk7_device mxk7_device;

/* Called once per capture adapter by mxk7_list_adapters. The strings live only for the
 * duration of the call; copy what you keep. description is "" when the adapter has none. */
typedef void(MXK7_CALL* mxk7_adapter_callback)(const char* name, const char* description,
                                               void* user);

/*
 * Progress output: while a physical gripper opens, the EtherCAT master prints its
 * discovery progress (lines beginning "ecat_discovery:", "port_BRD:" and "  Slave") on
 * standard output. Set the environment variable MXK7_PROGRESS=0 to silence it, for
 * applications whose standard output belongs to them (a GUI, a service, a Python
 * program). It is read once, at the first open of a physical gripper; any other value,
 * or none, keeps the lines. Or hand the lines to a callback of the application (a log):
 */

/* Called with one progress line, without its newline; the string lives only for the
 * duration of the call. Called on the thread that opens a physical gripper. It must return
 * normally and must not open or close a gripper. */
typedef void(MXK7_CALL* mxk7_progress_callback)(const char* line, void* user);

/*
 * From now on, every progress line of the process goes to callback(line, user) instead of
 * standard output, whatever MXK7_PROGRESS says; NULL restores standard output (subject to
 * MXK7_PROGRESS again). Process-wide, any thread, any time: once it returns, the previous
 * callback is not called any more. error may be NULL; nothing fails. Returns 0.
 */
MXK7_API int MXK7_CALL mxk7_set_progress_callback(mxk7_progress_callback callback, void* user,
                                                  char* error);

/*
 * Cycle priority: the cycle thread of a physical gripper (named "mxk7-cycle") raises its
 * own priority where the process may, so that a busy host does not delay the cycle:
 *   Linux    SCHED_FIFO at real-time priority 5, or the highest RLIMIT_RTPRIO allows when
 *            that is lower; needs CAP_SYS_NICE (root, or `setcap cap_sys_nice=eip` on the
 *            program) or an rtprio limit above 0 (limits.conf). Without either the thread
 *            keeps its normal policy, and nothing fails.
 *   Windows  THREAD_PRIORITY_TIME_CRITICAL.
 * No other thread is touched, and every wait of the cycle thread is bounded. Set the
 * environment variable MXK7_REALTIME=0 to keep the normal priority; it is read at each
 * open of a physical gripper. A simulated gripper's thread keeps the normal priority.
 *
 * Signals: the library's own threads (the cycle threads, a scan's readers) start with
 * the asynchronous signals blocked (POSIX), so a process signal such as Ctrl+C's SIGINT
 * is handled on one of the application's threads and interrupts its wait.
 */

/*
 * Worst cases with the gripper gone
 *
 * How long a call on a physical gripper takes at most when the gripper stops answering
 * (cable pulled, power lost) at some step of it, counted from that moment. Computed from
 * the library's time-outs, without the capture library's close of the adapter that ends
 * every failed open and every close (on Linux the kernel takes 15..60 ms for it). The
 * integration test table WorstCase cuts the link at each step and checks every measured
 * time against its figure plus 5 % and 100 ms, for that close and a busy machine's
 * wake-ups. The pieces:
 *   a register access gets 3 attempts: a read with no reply costs 3 x 2 ms = 6 ms, a
 *     write 3 x 6 ms = 18 ms
 *   the count of slaves: up to 3 broadcasts of 100 ms
 *   an SDO transfer with no reply: 2 tries of 72 ms (a read of the read mailbox, 2 ms;
 *     50 ms polling the write mailbox's status and the read under way, 2 ms; the mailbox
 *     write, 18 ms) = 144 ms
 *   a state check with no reply: 2 s of polling and the poll under way (the request sent
 *     again, 18 ms; two reads, 4 ms; 1 ms) = 2.023 s; with its request, 2.041 s
 *   the close of an activated gripper (PRE-OP request and its check): 2.041 s
 *   the cycle: every 10 ms, 2 ms for each of its datagrams; 3 failed cycles fail a handle
 *
 *   mxk7_open, gripper gone at                                           at most
 *     the count of slaves                                                 0.300 s
 *     discovery, after the count (0.321 s), then the PRE-OP request       2.362 s
 *     the PRE-OP request                                                  2.041 s
 *     the check of the device name (one SDO)                              0.144 s
 *     the identity strings (4 SDOs), the first SDO of the process-data
 *       check, the close                                                  2.761 s
 *     an SDO of the process-data check, the close                         2.185 s
 *     a SyncManager's set-up or the first output image (a write), the
 *       close                                                             2.059 s
 *     the SAFE-OP request, its check, the close                           4.082 s
 *     the OP request (18 ms), the 500 ms wait for OP and the poll under
 *       way (6 ms), the close                                             2.565 s
 *     the first cycles after OP: the 8 s wait for the first valid
 *       feedback, the cycle thread's end (2 ms), the close               10.043 s
 *   So an open returns at most 10.05 s after the gripper went, whenever that was, with
 *   the adapter's close on top.
 *   mxk7_close, gone before or during it: the cycle thread's end (2 ms), the PRE-OP
 *     request and its check: 2.043 s. (Restoring the gripper's assignment counts, which
 *     follows only once PRE-OP is confirmed, takes at most 2 SDOs, 0.288 s.)
 *   mxk7_move, mxk7_stop and mxk7_grip waiting when it goes: the handle fails with the
 *     third failed cycle, at most 3 cycles and one datagram's time-out later (32 ms), and
 *     the call returns with "Missing valid PDO feedback for 3 consecutive cycles; close
 *     and reconnect"; a call made after that returns it at once.
 * The figures follow the code as it stands: a changed time-out, attempt count or order of
 * the steps changes them, and the table test shows which.
 */

/*
 * Opens a gripper and returns once its first valid feedback has arrived (at most 8 s
 * after OP; with the gripper gone at any step, see "Worst cases with the gripper gone").
 *   master   index of the master, >= 0 (otherwise unused)
 *   station  physical position of the gripper on the EtherCAT line, from 0; 0..65534
 *            (the EtherCAT backend accepts 0..198)
 *   adapter  capture adapter name as listed by mxk7_list_adapters (physical only)
 *   dry_run  1 = simulated gripper (no adapter, driver or hardware), 0 = physical
 * Blocks the calling thread. Any thread may call it. Several physical grippers of one
 * EtherCAT line (one adapter) may be open in a process at once, each at its own station:
 * a physical open on an adapter the process already drives joins that segment, and the
 * new gripper is brought up without disturbing the others, which keep every cycle. One
 * cycle thread exchanges every open gripper's images each 10 ms (three frames a cycle
 * whatever their number); each handle keeps its own status, echo, verdict and sticky
 * error, and a gripper that fails (or a cable pulled in front of it) fails its own handle
 * only. mxk7_close takes only that gripper to PRE-OP; the adapter closes with the last.
 * Only one adapter at a time per process, and one process at a time per adapter: a
 * second process's open fails at once, before any frame, naming the holder. Simulated
 * grippers are unlimited. A physical open rides through a lost
 * frame: each register access is repeated while unanswered and an SDO transfer whose
 * answer does not come is made once more. PRE-OP with the error indication is not PRE-OP.
 * Returns the handle, or NULL with one of these texts (and those of the backend, or of
 * a bus failure during the first cycles):
 *   "Invalid master, physical position or dry_run"
 *   "Physical EtherCAT master already open in this process" (a second open of the same
 *       station, or of another adapter while one is driven)
 *   "EtherCAT adapter <adapter> is in use by process <pid> (<program>)" (another process
 *       drives the adapter; "... is in use by another process" when it cannot be named)
 *   "No room for another gripper on this EtherCAT segment" (32 open at once)
 *   "Timed out waiting for OP, complete working counter and valid K7 feedback"
 *   "Windows requires an Npcap adapter name"
 *       Linux: "libpcap needs an adapter name: the network interface of the gripper,
 *       such as eth0"
 *   "Npcap unavailable: " followed by the capture loader's explanation
 *       Linux: "libpcap unavailable: " followed by the loader's explanation, "libpcap is
 *       unavailable. Install libpcap (the package libpcap0.8 on Debian and Ubuntu), then
 *       retry EtherCAT. Loader error: <the dynamic loader's text>."
 *   "Unable to open Npcap interface"
 *       Linux: "Unable to open libpcap interface <adapter>: " followed by libpcap's reason,
 *       e.g. "No such device exists"; when the process lacks the capture rights the reason
 *       ("You don't have permission to perform this capture on that device (...)") is
 *       followed by "; run as root, or grant the capture rights: setcap
 *       cap_net_raw,cap_net_admin=eip <the program's path>", or by the program's file name
 *       where the path would not fit in 255 bytes; for an interpreter of the system's
 *       (/usr/bin/python3...) the advice names a copy of it instead ("; run as root, or
 *       setcap cap_net_raw,cap_net_admin=eip a copy of the interpreter (python3 -m venv
 *       --copies), not the shared ..."). An adapter that no network interface has reads
 *       "No such device exists" also without the rights, with no advice
 *   "Selected EtherCAT position not found",
 *   "Slave did not reach PRE-OP", "Selected slave is not Zentrak1",
 *   "Invalid PDO assignment", "Unexpected PDO map", "Extra PDO is not empty",
 *   "Cannot select single-slot assignment", "SyncManager configuration failed",
 *   "Cannot reach SAFE-OP", "Initial PDO write failed", "Cannot reach OP"
 */
MXK7_API mxk7_device* MXK7_CALL mxk7_open(int master, int station, const char* adapter, int dry_run,
                                          char* error);

/*
 * Stops the handle's cycle thread, shuts the bus down (a physical gripper is taken back
 * to PRE-OP and its adapter closed) and frees the handle. NULL does nothing. Must not run
 * while another call on the same handle is in progress. With the gripper gone it takes at
 * most 2.05 s and the adapter's close (on Linux 15..60 ms; see "Worst cases with the
 * gripper gone").
 */
MXK7_API void MXK7_CALL mxk7_close(mxk7_device* handle);

/*
 * Copies the newest valid feedback into *status. Does not block on bus traffic; callable
 * from any thread. Returns 0, or -1 with:
 *   "Invalid handle or feedback pointer"
 *   "Stale feedback" (newest feedback older than 250 ms; not sticky)
 *   the handle's sticky error, which stays until mxk7_close:
 *   "Slave offline or no longer in OP; close and reconnect",
 *   "Missing valid PDO feedback for 3 consecutive cycles; close and reconnect",
 *   "Target echo timed out; close and reconnect" (after a failed mxk7_move), or the text
 *   of a bus failure
 * On failure *status is left untouched. The cycle thread refreshes the record every
 * 1 ms (simulated) or 10 ms (EtherCAT).
 */
MXK7_API int MXK7_CALL mxk7_read(mxk7_device* handle, mxk7_status* status, char* error);

/*
 * Copies the serial number and the software-version string (each at most 127 bytes and
 * a terminating zero) into buffers of at least MXK7_INFO_SIZE (128) bytes. A NULL buffer is
 * skipped; a NULL handle gives two empty strings. Either string may be empty.
 */
MXK7_API void MXK7_CALL mxk7_info(mxk7_device* handle, char* serial, char* version);

/*
 * Commands a move and returns once the gripper echoes it, i.e. reports the same command
 * code and target (it does not wait for the motion to end; poll mxk7_read for that).
 * Blocks for at most about 2 s, and 32 ms after the gripper goes; on a simulated handle
 * about one 1 ms cycle. Any thread; concurrent calls on one handle run one after another,
 * and mxk7_read is not blocked meanwhile. The command is then sent in every cycle until
 * the next mxk7_move.
 *   position  target, raw 0..4095
 *   speed     0..5000, in 0.001 of the full stroke per second
 *   torque    -1 = the gripper's own torque setting (code 0xA1), else 0..100 % (0xAA)
 * Returns 0, or -1 with:
 *   "position 0..4095, speed 0..5000, torque -1 or 0..100 required"
 *   "Invalid device handle",
 *   "Stale feedback" (nothing was sent; the handle stays usable),
 *   "Target echo timed out; close and reconnect" (the handle is failed afterwards),
 *   or the handle's sticky error (see mxk7_read).
 * A rejected command never replaces the command being sent.
 */
MXK7_API int MXK7_CALL mxk7_move(mxk7_device* handle, int position, int speed, int torque,
                                 char* error);

/* Closing angle in degrees of a raw position 0..4095; NaN outside that range. Pure. */
MXK7_API double MXK7_CALL mxk7_angle(int raw);

/* Raw position (rounded, halves away from zero) of a closing angle of
 * 0..37.24225668350351 degrees; -1 outside that range or for NaN. Pure. */
MXK7_API int MXK7_CALL mxk7_position(double degrees);

/*
 * Calls callback(name, description, user) for each capture adapter with a name, in the
 * capture library's order. Loads the capture library on first use. Any thread, any time.
 * Returns 0 (also when there is no adapter), or -1 with "Missing adapter callback" or
 * the capture library's or the loader's message (which begins "Npcap/WinPcap is
 * unavailable." on Windows, "libpcap is unavailable." on Linux). An exception thrown by a
 * C++ callback propagates after the list has been released.
 */
MXK7_API int MXK7_CALL mxk7_list_adapters(mxk7_adapter_callback callback, void* user, char* error);

/*
 * Gripping parts
 *
 * mxk7_grip moves the jaw towards a target and blocks until the library has judged what
 * the jaw met. The judgement is made on the handle's cycle thread from every feedback
 * (every 1 ms simulated, 10 ms EtherCAT), not from a caller's polling, and only from
 * feedback that echoes the grip's own command. Its terms:
 *   direction  closing when the target lies above the position at the echo, else
 *              opening; a closing jaw presses with a positive load, an opening one (on
 *              the inside of a part) with a negative load
 *   moved      the jaw has gone more than 2 raw steps in the grip's direction since the
 *              echo (a drive that starts a few cycles late, still resting on the last
 *              grip's part, has met nothing of this grip yet)
 *   contact    entered when the jaw has moved and the load in the grip's direction
 *              reaches contact_load (default 100 per mille); left only when that load falls
 *              below release_load (default 60): a load that is noisy around one threshold
 *              neither starts nor ends contact
 *   at rest    moving 0
 *   settled    at rest with the position within 2 raw steps and the load within half of
 *              contact_load, on at least 3 consecutive feedbacks spanning at least 25 ms
 *              (4 feedbacks on EtherCAT); a soft part that still gives, or a load that
 *              still swings, restarts it
 *   at the target  the position within 2 raw steps of the target
 * The outcomes:
 *   MXK7_GRIP_HOLDING     settled in contact, with the settled position inside the window
 *                         of the right part (any position without a window); the verdict's
 *                         position is where the jaw settled, on a soft part after it gave
 *   MXK7_GRIP_WRONG_PART  settled in contact outside the window
 *   MXK7_GRIP_NO_PART     settled at the target without contact (load below release_load):
 *                         nothing between the fingers. A part that rests within 2 raw steps
 *                         of the target and presses is held, not "no part".
 *   MXK7_GRIP_STOPPED     at rest short of the target without contact for no_contact_ms
 *                         (default 500 ms); the wait restarts whenever the jaw moves again
 *                         or the load rises by more than 10 per mille above its highest
 *                         since the wait began, so a force still building is not stopped.
 *                         Also when the command was replaced meanwhile (mxk7_move,
 *                         mxk7_stop, from any thread). At the target the same wait ends
 *                         MXK7_GRIP_NO_PART.
 * On EtherCAT the verdict on a part comes about 30 ms (at most about 50 ms) after the jaw
 * has settled. The simulated gripper of a dry run (mxk7_open with dry_run 1) is at its
 * target on the next cycle, so every grip there ends MXK7_GRIP_NO_PART after about 25 ms.
 *
 * What each outcome leaves in force: the grip's command stays, and the jaw keeps
 * pressing where it stands: on the part after holding and wrong part, on whatever
 * blocked it after stopped (mxk7_stop never lets go). Release a part by a move away from
 * it (mxk7_move towards open, or an opening grip).
 *
 * An empty jaw that presses on its end stop short of the target reads like a part: give
 * the right part's window, or a target short of the end stop.
 *
 * A grip on a part the jaw already presses (a second grip after holding, to the same or a
 * further target) cannot move the jaw, so it has met nothing of its own and ends
 * MXK7_GRIP_STOPPED (MXK7_GRIP_NO_PART when the jaw is at the new target) while the part
 * stays squeezed; mxk7_holding reads 0 from then on, since the second grip's command
 * replaced the first's. To grip it again, open first.
 */
#define MXK7_GRIP_HOLDING 1
#define MXK7_GRIP_NO_PART 2
#define MXK7_GRIP_WRONG_PART 3
#define MXK7_GRIP_STOPPED 4

/* The verdict of mxk7_grip. The record may grow at its end in later versions: the caller
 * sets size to sizeof(mxk7_grip_result) before the call, and the library writes no more
 * than that. */
typedef struct mxk7_grip_result {
    int size;           /* set by the caller to sizeof(mxk7_grip_result) */
    int outcome;        /* MXK7_GRIP_..., 0 when the call failed */
    int position;       /* rest position at the verdict, raw 0..4095 */
    int load;           /* load at the verdict, per mille */
    int elapsed_ms;     /* from the call to the verdict, ms */
    mxk7_status status; /* the feedback the verdict was made on */
} mxk7_grip_result;

/*
 * Grips: commands a move as mxk7_move does (waiting for its echo), then blocks until the
 * grip has a verdict (see "Gripping parts" above) or timeout_ms has passed since the call:
 * at most about timeout_ms, plus the echo waits (each at most 2 s, normally one cycle) of
 * the grip's command and of the stop at a time-out; 32 ms after the gripper goes.
 *   target     raw 0..4095; beyond the part, so that the jaw stops on it short of this
 *   speed      1..5000, in 0.001 of the full stroke per second (0 could never end)
 *   torque     -1 = the gripper's own torque setting, else 0..100 %, as for mxk7_move
 *   part_min, part_max  the rest positions, raw and inclusive, that mean the right part;
 *              -1, -1 accepts any part
 *   timeout_ms above 0; it includes the wait for another grip on the handle
 *   result     filled on return; result->size must be set first
 * Any thread. Grips on one handle run one after another; a move or stop from another
 * thread, and mxk7_read and mxk7_holding, are not blocked by a waiting grip. A
 * successful MXK7_GRIP_HOLDING starts the watch that mxk7_holding reports.
 * Returns 0 with the verdict in *result, or -1 with result->outcome 0, the other fields
 * describing the newest feedback seen, and one of these texts:
 *   "target 0..4095, speed 1..5000, torque -1 or 0..100, part window in 0..4095 or -1,-1,
 *   timeout_ms above 0 required"
 *   "Invalid grip result record" (NULL, or size below sizeof(mxk7_grip_result); nothing
 *   is written then)
 *   "Invalid device handle"
 *   "Stale feedback" (nothing was sent)
 *   "Gripper fault N during the grip" (N the fault code; result->status shows it)
 *   "Grip timed out; the jaw was stopped" (no verdict in time: the jaw is stopped as by
 *   mxk7_stop before the call returns, halting just ahead of where it is, never driven
 *   back)
 *   "Grip timed out waiting for another command on the handle; nothing was sent" (another
 *   grip, or a move waiting for its echo, kept the handle until the time-out: the jaw
 *   was not commanded)
 *   "Target echo timed out; close and reconnect", or the handle's sticky error (see
 *   mxk7_read), also when the link fails during the grip.
 */
MXK7_API int MXK7_CALL mxk7_grip(mxk7_device* handle, int target, int speed, int torque,
                                 int part_min, int part_max, int timeout_ms,
                                 mxk7_grip_result* result, char* error);

/*
 * Whether the part of the last grip that ended MXK7_GRIP_HOLDING is still held: 1 while
 * it is, 0 otherwise (also before any such grip). The cycle thread watches every feedback
 * while holding; the part is lost
 *   - when the jaw has moved on towards the target by more than slip_distance (default
 *     20 raw steps) from where it settled: on the first feedback that shows it, within a
 *     cycle of the jaw passing that distance (a part sliding out at 40 raw steps per
 *     second is lost after half a second);
 *   - when the load in the grip's direction is below release_load (default 60 per mille)
 *     on 2 consecutive feedbacks;
 *   - at once on a feedback with a fault code;
 *   - when a later mxk7_move or mxk7_grip replaces the grip's command.
 * A part squeezed harder, a jaw settling further within the slip distance, a moving flag
 * and a load that stays at or above release_load keep it held; so does mxk7_stop.
 * Does not block; any thread. Returns 1, 0, or -1 with:
 *   "Invalid device handle", "Stale feedback", or the handle's sticky error.
 */
MXK7_API int MXK7_CALL mxk7_holding(mxk7_device* handle, char* error);

/*
 * Stops the jaw without letting go:
 *   - a held part (mxk7_holding 1) stays squeezed: nothing is sent, the grip's command
 *     stays in force and the watch goes on;
 *   - a moving jaw halts without driving back: the stop commands a target ahead of the
 *     newest feedback's position in the direction of motion, by what the jaw travels in
 *     three cycles at the commanded speed (it reaches the gripper a cycle or more after
 *     that feedback), never beyond the target being sent; the jaw comes to rest there or
 *     on what it meets first;
 *   - a jaw at rest gets the same stop, a target that far ahead of it (or the target
 *     being sent, when that is nearer): on a part or an obstacle it keeps pressing where
 *     it stands, and a drive that has not started yet, or pauses on its way, does not go
 *     on to the old target.
 * The speed and torque limit stay those of the command being sent (speed 0 and the
 * gripper's own torque, at the newest position, when no move was commanded yet). Returns
 * once the gripper echoes the stop, as mxk7_move does; a grip waiting in another thread
 * then ends MXK7_GRIP_STOPPED. The stop at a grip's time-out and on Ctrl+C in the Python
 * package is this one. Any thread. Returns 0, or -1 with:
 *   "Invalid device handle", "Stale feedback" (nothing was sent),
 *   "Target echo timed out; close and reconnect", or the handle's sticky error.
 */
MXK7_API int MXK7_CALL mxk7_stop(mxk7_device* handle, char* error);

/*
 * Sets the contact threshold of the grip judgement, contact_load of mxk7_grip_settings,
 * in per mille of load, 1..32767 (100 when the handle opens), and with it release_load to
 * 60 % of it (rounded down): the defaults' ratio. It applies from the next feedback on,
 * also to a grip or a holding watch in progress. Does not block; any thread. Returns 0,
 * or -1 with:
 *   "contact load 1..32767 per mille required", "Invalid device handle"
 */
MXK7_API int MXK7_CALL mxk7_set_contact_load(mxk7_device* handle, int per_mille, char* error);

/*
 * The settings of a handle's grip judgement (see "Gripping parts"), one record per handle,
 * the defaults when it opens. The record may grow at its end in later versions: the
 * caller sets size to sizeof(mxk7_grip_settings) before either call.
 *   contact_load   1..32767 per mille, default 100: the load in the grip's direction that
 *                  enters contact. Raise it when the jaw's own friction or an empty jaw's
 *                  acceleration reads as contact; lower it for light parts that the jaw
 *                  squeezes with little force (a low torque limit).
 *   release_load   0..contact_load-1 per mille, default 60: the load below which contact
 *                  ends, during a grip and while holding (on 2 consecutive feedbacks).
 *                  Keep it below the lowest load a held part shows with its noise; raise it
 *                  towards contact_load to notice a part that is taken out while the jaw
 *                  cannot move on (on an end stop).
 *   slip_distance  1..4095 raw steps, default 20: how far the jaw may move on towards the
 *                  target from where it settled before a held part counts as lost. Raise it
 *                  for soft parts that keep giving under the squeeze; lower it to notice a
 *                  part that slides out slowly sooner.
 *   no_contact_ms  1..60000 ms, default 500: how long a jaw rests short of the target
 *                  without contact, with the load not rising, before the grip ends
 *                  MXK7_GRIP_STOPPED. Raise it for drives that pause on their way; lower it
 *                  to learn sooner that something without load blocks the jaw.
 */
typedef struct mxk7_grip_settings {
    unsigned size;     /* set by the caller to sizeof(mxk7_grip_settings) */
    int contact_load;  /* enter contact, per mille of the load in the grip's direction */
    int release_load;  /* leave contact, per mille, below contact_load */
    int slip_distance; /* raw steps onwards from the settled position that end a hold */
    int no_contact_ms; /* at rest without contact this long (restarting while the load
                          rises) = stopped */
} mxk7_grip_settings;

/*
 * Copies the handle's grip settings into *settings (settings->size set first; no more
 * than that is written). Does not block; any thread. Returns 0, or -1 with:
 *   "Invalid grip settings record" (NULL, or size below sizeof(mxk7_grip_settings)),
 *   "Invalid device handle"
 */
MXK7_API int MXK7_CALL mxk7_get_grip_settings(mxk7_device* handle, mxk7_grip_settings* settings,
                                              char* error);

/*
 * Replaces the handle's grip settings as a whole (settings->size set first). They apply
 * from the next feedback on, also to a grip or a holding watch in progress, until the
 * handle is closed. Does not block; any thread. Returns 0, or -1 with (nothing changed):
 *   "Invalid grip settings record" (NULL, or size below sizeof(mxk7_grip_settings)),
 *   "contact_load 1..32767, release_load 0..contact_load-1, slip_distance 1..4095,
 *   no_contact_ms 1..60000 required",
 *   "Invalid device handle"
 */
MXK7_API int MXK7_CALL mxk7_set_grip_settings(mxk7_device* handle,
                                              const mxk7_grip_settings* settings, char* error);

/*
 * Kinds of failure
 *
 * Every failure text this library writes has one kind, which mxk7_error_kind tells, so
 * that a program (or a binding) can tell failures apart without matching texts itself.
 * The kinds and their texts (both platforms' capture texts; "..." stands for a value or
 * an explanation that follows):
 *   MXK7_ERROR_INVALID_ARGUMENT  a bad argument; nothing was done:
 *       "Invalid master, physical position or dry_run", "Invalid handle or feedback
 *       pointer", "Invalid device handle", "position 0..4095, speed 0..5000, torque -1 or
 *       0..100 required", "target 0..4095, speed 1..5000, torque -1 or 0..100, part window
 *       in 0..4095 or -1,-1, timeout_ms above 0 required", "Invalid grip result record",
 *       "contact load 1..32767 per mille required", "Invalid grip settings record",
 *       "contact_load 1..32767, release_load 0..contact_load-1, slip_distance 1..4095,
 *       no_contact_ms 1..60000 required", "Missing adapter callback", "Invalid limits
 *       record", "Missing scan callback", "Windows requires an Npcap adapter name",
 *       "libpcap needs an adapter name: the network interface of the gripper, such as
 *       eth0"
 *   MXK7_ERROR_OPEN_CAPTURE  the capture library cannot be loaded:
 *       "Npcap unavailable: ...", "libpcap unavailable: ...", "Npcap/WinPcap is
 *       unavailable. ...", "libpcap is unavailable. ..."
 *   MXK7_ERROR_OPEN_ADAPTER  the adapter cannot be opened:
 *       "Unable to open Npcap interface", "Unable to open libpcap interface ...",
 *       "EtherCAT adapter ... is in use by ..."
 *   MXK7_ERROR_OPEN_SLAVE  no gripper to be reached there, or the master is held:
 *       "Physical EtherCAT master already open in this process", "No room for another
 *       gripper on this EtherCAT segment", "Selected EtherCAT position not found", "Slave
 *       did not reach PRE-OP"; and in a scan entry's problem "No EtherCAT slave answered",
 *       "The slave stopped answering during the scan", "SII EEPROM not read: ..."
 *   MXK7_ERROR_OPEN_IDENTITY  the slave is not an MX-K7: "Selected slave is not Zentrak1"
 *   MXK7_ERROR_OPEN_ACTIVATION  process data, SyncManagers, SAFE-OP, OP or the first
 *       feedback: "Invalid PDO assignment", "Unexpected PDO map", "Extra PDO is not
 *       empty", "Cannot select single-slot assignment", "SyncManager configuration
 *       failed", "Cannot reach SAFE-OP", "Initial PDO write failed", "Cannot reach OP",
 *       "Timed out waiting for OP, complete working counter and valid K7 feedback",
 *       "Cannot create the cycle timer" (Windows)
 *   MXK7_ERROR_CONNECTION_LOST  the handle has failed for good (sticky until mxk7_close):
 *       "Slave offline or no longer in OP; close and reconnect", "Missing valid PDO
 *       feedback for 3 consecutive cycles; close and reconnect", "Target echo timed out;
 *       close and reconnect", and any other text ending in "close and reconnect", as
 *       every sticky text does
 *   MXK7_ERROR_STALE_FEEDBACK  transient, nothing was sent: "Stale feedback"
 *   MXK7_ERROR_TIMEOUT  a wait ran out: "Grip timed out; the jaw was stopped", "Grip
 *       timed out waiting for another command on the handle; nothing was sent"
 *   MXK7_ERROR_GRIPPER_FAULT  "Gripper fault N during the grip"
 *   MXK7_ERROR_NOT_SUPPORTED  the operation is not available for this handle
 *   MXK7_ERROR_UNKNOWN  any other text: not this library's, e.g. the capture library's
 *       own reason passed on by mxk7_list_adapters
 * The values never change; later versions may add kinds and texts.
 */
#define MXK7_ERROR_UNKNOWN 0
#define MXK7_ERROR_INVALID_ARGUMENT 1
#define MXK7_ERROR_OPEN_CAPTURE 2
#define MXK7_ERROR_OPEN_ADAPTER 3
#define MXK7_ERROR_OPEN_SLAVE 4
#define MXK7_ERROR_OPEN_IDENTITY 5
#define MXK7_ERROR_OPEN_ACTIVATION 6
#define MXK7_ERROR_CONNECTION_LOST 7
#define MXK7_ERROR_STALE_FEEDBACK 8
#define MXK7_ERROR_TIMEOUT 9
#define MXK7_ERROR_GRIPPER_FAULT 10
#define MXK7_ERROR_NOT_SUPPORTED 11

/*
 * The kind (MXK7_ERROR_...) of a failure text of this library, as written into an error
 * buffer (also when cut to 255 bytes); MXK7_ERROR_UNKNOWN for NULL and for any other
 * text. Pure: any thread, any time, no handle needed.
 */
MXK7_API int MXK7_CALL mxk7_error_kind(const char* text);

/*
 * The ranges of the arguments and the library's fixed times, for programs and bindings
 * that check or show them. The record may grow at its end in later versions: the caller
 * sets size to sizeof(mxk7_limits) before the call, and the library writes no more than
 * that.
 */
typedef struct mxk7_limits {
    unsigned size;             /* set by the caller to sizeof(mxk7_limits) */
    int max_position;          /* 4095: raw positions and targets run 0..max_position */
    int max_speed;             /* 5000: speeds run 0..max_speed (0.001 stroke/s) */
    int min_grip_speed;        /* 1: grips and waited moves need a speed of at least this */
    int max_torque;            /* 100: torque limits run 0..max_torque %, or -1 */
    int max_station;           /* 65534: mxk7_open's station runs 0..max_station */
    int max_contact_load;      /* 32767: contact thresholds run 1..max_contact_load */
    double full_scale_degrees; /* 37.24225668350351: the closing angle at max_position */
    int stale_feedback_ms;     /* 250: older feedback gives "Stale feedback" */
    int open_timeout_ms;       /* 8000: mxk7_open's wait for the first valid feedback */
    int echo_timeout_ms;       /* 2000: a command's wait for its echo */
    int max_no_contact_ms;     /* 60000: a grip setting's no_contact_ms runs 1..this */
} mxk7_limits;

/*
 * Fills *limits (see mxk7_limits). Pure: any thread, any time. Returns 0, or -1 with
 * "Invalid limits record" (NULL, or size below that of this first version of the record;
 * nothing is written then).
 */
MXK7_API int MXK7_CALL mxk7_get_limits(mxk7_limits* limits, char* error);

/*
 * The period of the handle's cycle thread in microseconds, at which it refreshes the
 * status and judges grips: 1000 simulated, 10000 EtherCAT. Fixed for the handle's life,
 * also after it has failed. Does not block; any thread. Returns the period (> 0), or -1
 * with "Invalid device handle".
 */
MXK7_API int MXK7_CALL mxk7_cycle_period_us(mxk7_device* handle, char* error);

/*
 * Scan: which adapter a gripper is on, and why it does not come up. mxk7_scan looks at
 * every slave of an adapter and changes nothing: it sends only broadcast and auto-increment
 * reads, read commands to each slave's SII EEPROM interface (registers 0x0502-0x0507),
 * and, on a slave whose mailbox is already set up (PRE-OP or above) and whose SII does not
 * name it, an SDO upload of its device name 0x1008. No AL Control, no station address, no
 * SyncManager, no download, no error acknowledge: a slave left in error keeps its state and
 * AL status code, and still opens afterwards. An adapter on which this process runs a
 * gripper is read through that gripper's own port and costs it no cycle; no upload is sent
 * there, and a gripper that this process has opened counts as an MX-K7 (its open checked
 * the name) also when its SII names nothing.
 */

#define MXK7_SCAN_TEXT_SIZE 256 /* adapter, description, device name, problem */
#define MXK7_SCAN_PORTS 4       /* ports of a slave controller */

/* Link health of one port of a slave (DL status 0x0110, error counters 0x0300-0x0313). */
typedef struct mxk7_port_info {
    int present;          /* 1: the controller has this port (port descriptor 0x0007) */
    int link;             /* 1: physical link detected */
    int loop_closed;      /* 1: loop closed, nothing is forwarded beyond this port */
    int communication;    /* 1: communication established on this port */
    int invalid_frames;   /* 0x0300 + 2n: frames with a bad checksum or length, 0..255 */
    int rx_errors;        /* 0x0301 + 2n: physical-layer receive errors, 0..255 */
    int forwarded_errors; /* 0x0308 + n: errors a slave before this one found, 0..255 */
    int lost_links;       /* 0x0310 + n: times the link went down, 0..255 */
} mxk7_port_info;

/* One scan entry: a slave, or an adapter on which no slave could be read (position -1,
 * problem says why). Strings are UTF-8 and zero-terminated. The library fills all of it
 * and sets size to sizeof(mxk7_slave_info) as it knows it; fields are only ever added at
 * the end, so a program built against an older header reads the fields it knows. */
typedef struct mxk7_slave_info {
    unsigned size; /* set by the library to sizeof(mxk7_slave_info) as it knows it */
    char adapter[MXK7_SCAN_TEXT_SIZE];             /* capture name, as mxk7_open takes it */
    char adapter_description[MXK7_SCAN_TEXT_SIZE]; /* "" when the adapter has none */
    int position;            /* physical position from the master, 0-based; -1: adapter entry */
    int station_address;     /* configured station address (0x0010), 0 if none was given */
    int al_state;            /* AL Status bits 0-3: 1 INIT, 2 PRE-OP, 3 BOOT, 4 SAFE-OP, 8 OP */
    int al_error;            /* 1: the slave shows the error indication (AL Status bit 4) */
    int al_status_code;      /* AL Status Code (0x0134) */
    char al_state_name[16];  /* "INIT", "PRE-OP", "BOOT", "SAFE-OP", "OP" */
    char al_status_text[96]; /* the code in words: "0x001B sync manager watchdog" */
    unsigned vendor_id;      /* from the SII EEPROM (words 0x0008-0x000F) */
    unsigned product_code;   /* from the SII EEPROM, as vendor_id */
    unsigned revision;       /* from the SII EEPROM, as vendor_id */
    unsigned serial_number;  /* from the SII EEPROM, as vendor_id */
    char device_name[MXK7_SCAN_TEXT_SIZE]; /* SII General name, else object 0x1008 */
    int sii_read;                          /* 1: the SII EEPROM was read; 0: see problem */
    int is_gripper;                        /* 1: an MX-K7: its device name is "Zentrak1" */
    int processing_unit_errors;            /* 0x030C, 0..255 */
    int pdi_errors;                        /* 0x030D, 0..255 */
    mxk7_port_info ports[MXK7_SCAN_PORTS]; /* the link health of ports 0..3 */
    /* An adapter entry: why nothing was read (the texts of mxk7_open for a capture
     * library or an adapter that cannot be opened, or "No EtherCAT slave answered"). A
     * slave entry: what could not be read of it ("The slave stopped answering during the
     * scan", "SII EEPROM not read: ..."), else "". */
    char problem[MXK7_SCAN_TEXT_SIZE];
} mxk7_slave_info;

/* Called once per entry; info lives only for the duration of the call. */
typedef void(MXK7_CALL* mxk7_scan_callback)(const mxk7_slave_info* info, void* user);

/*
 * Scans one adapter (its capture name), or every capture adapter when adapter is NULL or
 * "", and calls callback once per slave found, in adapter order and by position, on the
 * calling thread after the adapters have been read (side by side). An adapter that cannot
 * be opened (rights, no capture library, down) or on which no slave answered is reported
 * as one entry with position -1 and its reason, and the scan goes on with the others.
 * Up to eight slaves on one adapter take well under 100 ms; an adapter without slaves
 * costs its two 20 ms waits for an answer. Any thread; scans may run at the same time as
 * each other and as open grippers (scans of one adapter take turns, since each slave has
 * one EEPROM interface). Returns the number of slave entries (0 or more), or -1
 * with:
 *   "Missing scan callback",
 *   the capture library's text when it cannot be loaded or list adapters (every adapter
 *   asked for; for a named adapter the reason is its entry's problem instead).
 */
MXK7_API int MXK7_CALL mxk7_scan(const char* adapter, mxk7_scan_callback callback, void* user,
                                 char* error);

#ifdef __cplusplus
}
#endif

#endif /* MXK7_H */
