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
 * Opens a gripper and returns once its first valid feedback has arrived (at most 8 s).
 *   master   index of the master, >= 0 (otherwise unused)
 *   station  physical position of the gripper on the EtherCAT line, from 0; 0..65534
 *            (the EtherCAT backend accepts 0..198)
 *   adapter  capture adapter name as listed by mxk7_list_adapters (physical only)
 *   dry_run  1 = simulated gripper (no adapter, driver or hardware), 0 = physical
 * Blocks the calling thread. Any thread may call it; at most one physical gripper may
 * be open per process, simulated ones are unlimited.
 * Returns the handle, or NULL with one of these texts (and those of the backend, or of
 * a bus failure during the first cycles):
 *   "Invalid master, physical position or dry_run"
 *   "Physical EtherCAT master already open in this process"
 *   "Timed out waiting for OP, complete working counter and valid K7 feedback"
 *   "Windows requires an Npcap adapter name"
 *   "Npcap unavailable: " followed by the capture loader's explanation
 *   "Unable to open Npcap interface", "Selected EtherCAT position not found",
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
 * while another call on the same handle is in progress.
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
 * Blocks for at most about 2 s; on a simulated handle about one 1 ms cycle. Any thread;
 * concurrent calls on one handle run one after another, and mxk7_read is not blocked
 * meanwhile. The command is then sent in every cycle until the next mxk7_move.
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
 * the capture library's or the loader's message. An exception thrown by a C++ callback
 * propagates after the list has been released.
 */
MXK7_API int MXK7_CALL mxk7_list_adapters(mxk7_adapter_callback callback, void* user, char* error);

#ifdef __cplusplus
}
#endif

#endif /* MXK7_H */
