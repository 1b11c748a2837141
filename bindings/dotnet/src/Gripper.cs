using System;
using System.Runtime.InteropServices;
using System.Threading;

namespace Mxk7
{
    /// <summary>
    /// An MX-K7 gripper, physical or simulated: opened by the constructor, closed by
    /// <see cref="Dispose"/> (or <see cref="Close"/>).
    /// </summary>
    /// <remarks>
    /// <para>Every method may be called from any thread. Blocking calls (the constructor,
    /// <see cref="Move"/>, <see cref="Stop"/>, <see cref="Grip(int, int, int, TimeSpan)"/>,
    /// <see cref="MoveTo"/>, <see cref="Reconnect"/>) block only the calling thread;
    /// <see cref="Read"/> and <see cref="Holding"/> never wait for the bus.</para>
    /// <para>Failures throw a <see cref="GripperException"/> of the text's kind, whose
    /// message is the library's own English text and which carries the last status this
    /// object saw. A call on a closed gripper throws <see cref="GripperArgumentException"/>
    /// with "Invalid device handle".</para>
    /// <para>Disposing (or <see cref="Reconnect"/>) while another thread waits in a grip or
    /// a <see cref="MoveTo"/> stops the jaw, which ends that call at once with
    /// <see cref="GripOutcome.Stopped"/>; the gripper is closed once the calls in progress
    /// have returned, before <see cref="Dispose"/> returns.</para>
    /// </remarks>
    public sealed class Gripper : IDisposable
    {
        /// <summary>The torque argument that selects the gripper's own torque setting.</summary>
        public const int OwnTorque = -1;

        /// <summary>The text of every call on a closed gripper.</summary>
        public const string ClosedText = "Invalid device handle";

        private readonly object gate = new object();  // device, calls, grips, last
        private readonly object lifecycle = new object();  // one close or reconnect at a time
        private DeviceHandle device;  // null once closed
        private int calls;
        private int grips;
        private Status? last;

        /// <summary>Opens a physical gripper at station 0 of a capture adapter.</summary>
        /// <param name="adapter">The capture adapter's name, see <see cref="Library.ListAdapters"/>.</param>
        public Gripper(string adapter) : this(adapter, 0, false, 0)
        {
        }

        /// <summary>Opens a physical gripper.</summary>
        /// <param name="adapter">The capture adapter's name, see <see cref="Library.ListAdapters"/>.</param>
        /// <param name="station">The gripper's physical position on the EtherCAT line, from 0.</param>
        public Gripper(string adapter, int station) : this(adapter, station, false, 0)
        {
        }

        /// <summary>
        /// Opens a gripper and returns once its first valid feedback has arrived (at most
        /// about 8 s after OP). Several physical grippers of one EtherCAT line (one adapter,
        /// each at its own station) may be open in a process at once; one adapter at a time
        /// per process, and one process at a time per adapter. Simulated grippers are
        /// unlimited. Throws <see cref="OpenFailedException"/> (or
        /// <see cref="GripperArgumentException"/> for arguments out of range) with the
        /// library's text.
        /// </summary>
        /// <param name="adapter">The capture adapter's name (physical only; null or "" for a
        /// simulated gripper).</param>
        /// <param name="station">The gripper's physical position on the EtherCAT line, from 0
        /// (0..65534; the EtherCAT backend accepts 0..198).</param>
        /// <param name="dryRun">True for the simulated gripper, which needs no adapter, driver
        /// or hardware.</param>
        /// <param name="master">Index of the master, 0 or above (otherwise unused).</param>
        public Gripper(string adapter, int station, bool dryRun, int master)
        {
            Adapter = adapter ?? "";
            if (Adapter.IndexOf('\0') >= 0)
            {
                throw new ArgumentException("The adapter name must not contain a NUL character",
                                            "adapter");
            }
            Station = station;
            DryRun = dryRun;
            Master = master;
            device = Open();
        }

        /// <summary>Opens the simulated gripper of a dry run: no adapter, driver or hardware.</summary>
        public static Gripper OpenSimulated()
        {
            return new Gripper("", 0, true, 0);
        }

        /// <summary>The capture adapter's name ("" for a simulated gripper).</summary>
        public string Adapter { get; private set; }

        /// <summary>The gripper's physical position on the EtherCAT line.</summary>
        public int Station { get; private set; }

        /// <summary>True for the simulated gripper.</summary>
        public bool DryRun { get; private set; }

        /// <summary>The master's index.</summary>
        public int Master { get; private set; }

        /// <summary>The gripper's serial number; "" when it reports none.</summary>
        public string Serial { get; private set; }

        /// <summary>The gripper's software version; "" when it reports none.</summary>
        public string Version { get; private set; }

        /// <summary>True once the gripper has been closed.</summary>
        public bool IsClosed
        {
            get
            {
                lock (gate)
                {
                    return device == null;
                }
            }
        }

        /// <summary>The period at which the library exchanges frames with the gripper and
        /// refreshes its status: 1 ms simulated, 10 ms on EtherCAT.</summary>
        public TimeSpan CyclePeriod
        {
            get
            {
                int us = Call((handle, error) => NativeMethods.mxk7_cycle_period_us(handle, error));
                return TimeSpan.FromTicks(us * (TimeSpan.TicksPerMillisecond / 1000));
            }
        }

        /// <summary>
        /// The newest status; does not wait for the bus. Throws
        /// <see cref="StaleFeedbackException"/> (transient) or
        /// <see cref="ConnectionLostException"/> (the handle has failed for good).
        /// </summary>
        public Status Read()
        {
            var status = new Status();
            Call((handle, error) => NativeMethods.mxk7_read(handle, out status, error));
            lock (gate)
            {
                last = status;
            }
            return status;
        }

        /// <summary>
        /// Commands a move and returns once the gripper echoes it (at most about 2 s); the
        /// jaw is then still on its way: <see cref="Read"/> shows it arriving.
        /// </summary>
        /// <param name="position">Target, raw 0..4095 (0 open, 4095 closed).</param>
        /// <param name="speed">0..5000, in 0.001 of the full stroke per second.</param>
        /// <param name="torque">Torque limit 0..100 %, or <see cref="OwnTorque"/>.</param>
        public void Move(int position, int speed, int torque)
        {
            Call((handle, error) => NativeMethods.mxk7_move(handle, position, speed, torque, error));
        }

        /// <summary>
        /// Moves and waits until the library has judged how the move ended (the grip's
        /// judgement without a part window): <see cref="Motion.Arrived"/> when the jaw came
        /// to rest within <paramref name="tolerance"/> of <paramref name="position"/>,
        /// <see cref="Motion.Held"/> when it presses on an object short of it, neither when
        /// it stopped short without contact or another command replaced this one. A fault
        /// throws <see cref="GripperFaultException"/>; no end in time throws
        /// <see cref="GripperTimeoutException"/> once the jaw has been stopped.
        /// </summary>
        /// <param name="position">Target, raw 0..4095.</param>
        /// <param name="speed">1..5000, in 0.001 of the full stroke per second.</param>
        /// <param name="torque">Torque limit 0..100 %, or <see cref="OwnTorque"/>.</param>
        /// <param name="tolerance">Raw steps from the target within which a jaw at rest has
        /// arrived, 0 or more.</param>
        /// <param name="timeout">Longest wait, above 0 (and at most <see cref="int.MaxValue"/> ms).</param>
        public Motion MoveTo(int position, int speed, int torque, int tolerance, TimeSpan timeout)
        {
            if (tolerance < 0)
            {
                throw new ArgumentOutOfRangeException("tolerance", tolerance,
                                                      "The tolerance must be 0 or more raw steps");
            }
            GripResult grip = Grip(position, speed, torque, -1, -1, timeout);
            Status status = grip.Status;
            bool arrived = (grip.Outcome == GripOutcome.NoPart || grip.Outcome == GripOutcome.Stopped) &&
                           status.Target == position && Math.Abs(status.Position - position) <= tolerance;
            return new Motion(arrived, grip.Outcome == GripOutcome.Holding, status, grip.Elapsed);
        }

        /// <summary>
        /// Moves towards <paramref name="target"/> and returns the library's verdict on
        /// what the jaw met; any part counts as the right one.
        /// </summary>
        /// <param name="target">Raw 0..4095, beyond the part so that the jaw stops on it.</param>
        /// <param name="speed">1..5000, in 0.001 of the full stroke per second.</param>
        /// <param name="torque">Torque limit 0..100 %, or <see cref="OwnTorque"/>.</param>
        /// <param name="timeout">Longest wait for the verdict, above 0 (and at most
        /// <see cref="int.MaxValue"/> ms); then the jaw is stopped and
        /// <see cref="GripperTimeoutException"/> thrown.</param>
        public GripResult Grip(int target, int speed, int torque, TimeSpan timeout)
        {
            return Grip(target, speed, torque, -1, -1, timeout);
        }

        /// <summary>
        /// Moves towards <paramref name="target"/> and returns the library's verdict on
        /// what the jaw met: <see cref="GripOutcome.Holding"/> when it rests on a part
        /// between <paramref name="partMin"/> and <paramref name="partMax"/>. The verdict on
        /// a part comes within about 30 ms of the jaw stopping (EtherCAT). A fault throws
        /// <see cref="GripperFaultException"/>; no verdict in time throws
        /// <see cref="GripperTimeoutException"/> once the jaw has been stopped.
        /// </summary>
        /// <param name="target">Raw 0..4095, beyond the part so that the jaw stops on it.</param>
        /// <param name="speed">1..5000, in 0.001 of the full stroke per second.</param>
        /// <param name="torque">Torque limit 0..100 %, or <see cref="OwnTorque"/>.</param>
        /// <param name="partMin">Lowest rest position, raw, of the right part (-1 with
        /// <paramref name="partMax"/> -1: any part).</param>
        /// <param name="partMax">Highest rest position, raw and inclusive, of the right part.</param>
        /// <param name="timeout">Longest wait for the verdict, above 0 (and at most
        /// <see cref="int.MaxValue"/> ms).</param>
        public GripResult Grip(int target, int speed, int torque, int partMin, int partMax,
                               TimeSpan timeout)
        {
            var record = new NativeMethods.GripRecord();
            record.Size = Marshal.SizeOf(typeof(NativeMethods.GripRecord));
            record.Outcome = -1;  // the library sets it (to 0 on a failure) once it fills the record
            int timeoutMs = Milliseconds(timeout);
            DeviceHandle handle = Enter(true);
            byte[] error = NativeMethods.ErrorBuffer();
            int result;
            try
            {
                result = NativeMethods.mxk7_grip(handle, target, speed, torque, partMin, partMax,
                                                 timeoutMs, ref record, error);
            }
            finally
            {
                Leave(true);
            }
            if (record.Outcome != -1)
            {
                lock (gate)
                {
                    last = record.Status;
                }
            }
            if (result != 0)
            {
                throw Failure(error);
            }
            return new GripResult(record);
        }

        /// <summary>
        /// Whether the part of the last grip that ended <see cref="GripOutcome.Holding"/> is
        /// still held. The library watches every feedback: the jaw moving on towards the
        /// target, or the load falling below the contact threshold, ends it within three
        /// cycles; so does any later move, stop or grip. Does not block.
        /// </summary>
        public bool Holding
        {
            get { return Call((handle, error) => NativeMethods.mxk7_holding(handle, error)) == 1; }
        }

        /// <summary>
        /// Stops the jaw without letting go: a held part stays squeezed, a moving jaw halts
        /// where it is without driving back, a jaw at rest keeps pressing where it stands.
        /// Returns once the gripper echoes the stop (at most about 2 s); a grip waiting in
        /// another thread then ends <see cref="GripOutcome.Stopped"/>.
        /// </summary>
        public void Stop()
        {
            Call((handle, error) => NativeMethods.mxk7_stop(handle, error));
        }

        /// <summary>
        /// The load, 1..32767 per mille, from which the jaw counts as pressing on a part (100
        /// when opened), and with it <see cref="GripSettings.ReleaseLoad"/> at 60 % of it;
        /// applies from the next feedback on, also to a grip or holding watch in progress.
        /// </summary>
        public void SetContactLoad(int perMille)
        {
            Call((handle, error) => NativeMethods.mxk7_set_contact_load(handle, perMille, error));
        }

        /// <summary>The settings of this gripper's grip judgement (the defaults when it opened,
        /// until <see cref="SetGripSettings"/>).</summary>
        public GripSettings GetGripSettings()
        {
            var record = new NativeMethods.GripSettingsRecord();
            record.Size = (uint)Marshal.SizeOf(typeof(NativeMethods.GripSettingsRecord));
            Call((handle, error) => NativeMethods.mxk7_get_grip_settings(handle, ref record, error));
            return new GripSettings(record.ContactLoad, record.ReleaseLoad, record.SlipDistance,
                                    record.NoContactMs);
        }

        /// <summary>Replaces the settings of this gripper's grip judgement as a whole; they apply
        /// from the next feedback on, also to a grip or holding watch in progress, until the
        /// gripper is closed (<see cref="Reconnect"/> restores the defaults). Values out of
        /// range throw <see cref="GripperArgumentException"/> and change nothing.</summary>
        public void SetGripSettings(GripSettings settings)
        {
            if (settings == null)
            {
                throw new ArgumentNullException("settings");
            }
            NativeMethods.GripSettingsRecord record = settings.ToRecord();
            Call((handle, error) => NativeMethods.mxk7_set_grip_settings(handle, ref record, error));
        }

        /// <summary>
        /// Closes the handle (if still open, as <see cref="Dispose"/> does) and opens the
        /// gripper again with the same arguments, as after a
        /// <see cref="ConnectionLostException"/>. Blocks like opening (at most about 8 s);
        /// throws <see cref="OpenFailedException"/> when the gripper cannot be opened yet,
        /// and may then be called again. Calls from other threads meanwhile fail with
        /// "Invalid device handle" or use the new handle.
        /// </summary>
        public void Reconnect()
        {
            lock (lifecycle)
            {
                Shut();
                DeviceHandle fresh = Open();
                lock (gate)
                {
                    device = fresh;
                }
            }
        }

        /// <summary>The same as <see cref="Dispose"/>.</summary>
        public void Close()
        {
            Dispose();
        }

        /// <summary>
        /// Stops the jaw if another thread waits in a grip (which then ends
        /// <see cref="GripOutcome.Stopped"/>), waits for the calls in progress to return,
        /// then stops the cycle thread, takes a physical gripper out of operation and frees
        /// the handle. Idempotent; later calls throw "Invalid device handle".
        /// </summary>
        public void Dispose()
        {
            lock (lifecycle)
            {
                Shut();
            }
        }

        private DeviceHandle Open()
        {
            byte[] error = NativeMethods.ErrorBuffer();
            DeviceHandle opened = NativeMethods.mxk7_open(Master, Station, NativeMethods.Utf8(Adapter),
                                                          DryRun ? 1 : 0, error);
            if (opened.IsInvalid)
            {
                opened.SetHandleAsInvalid();
                // Every failure of an open is an open failure but for a bad argument, as in
                // the other languages, whatever kind its text has elsewhere.
                string text = NativeMethods.Text(error);
                ErrorKind kind = Library.KindOf(text);
                if (kind == ErrorKind.InvalidArgument)
                {
                    throw new GripperArgumentException(text, null);
                }
                throw new OpenFailedException(text, kind, null);
            }
            var serial = new byte[NativeMethods.InfoSize];
            var version = new byte[NativeMethods.InfoSize];
            NativeMethods.mxk7_info(opened, serial, version);
            Serial = NativeMethods.Text(serial);
            Version = NativeMethods.Text(version);
            return opened;
        }

        // Takes the handle away from new calls, ends the ones in progress and closes it.
        private void Shut()
        {
            DeviceHandle closing;
            lock (gate)
            {
                closing = device;
                device = null;
            }
            if (closing == null)
            {
                return;
            }
            // A stop placed before a grip's own command would not end that grip: stop again
            // until every call has returned.
            while (true)
            {
                bool gripping;
                lock (gate)
                {
                    if (calls == 0)
                    {
                        break;
                    }
                    gripping = grips > 0;
                }
                if (gripping)
                {
                    NativeMethods.mxk7_stop(closing, null);
                }
                lock (gate)
                {
                    if (calls > 0)
                    {
                        Monitor.Wait(gate, 100);
                    }
                }
            }
            closing.Dispose();
        }

        private DeviceHandle Enter(bool grip)
        {
            lock (gate)
            {
                if (device == null)
                {
                    throw GripperException.FromLibrary(ClosedText, last);
                }
                calls++;
                if (grip)
                {
                    grips++;
                }
                return device;
            }
        }

        private void Leave(bool grip)
        {
            lock (gate)
            {
                calls--;
                if (grip)
                {
                    grips--;
                }
                Monitor.PulseAll(gate);
            }
        }

        private delegate int NativeCall(DeviceHandle handle, byte[] error);

        // Runs one call of the C interface on the open handle: a negative result throws.
        private int Call(NativeCall call)
        {
            DeviceHandle handle = Enter(false);
            byte[] error = NativeMethods.ErrorBuffer();
            int result;
            try
            {
                result = call(handle, error);
            }
            finally
            {
                Leave(false);
            }
            if (result < 0)
            {
                throw Failure(error);
            }
            return result;
        }

        private GripperException Failure(byte[] error)
        {
            Status? seen;
            lock (gate)
            {
                seen = last;
            }
            return GripperException.FromLibrary(NativeMethods.Text(error), seen);
        }

        // A time-out for the library: whole milliseconds, rounded up. One a C int cannot hold
        // goes over as int.MinValue, which the library refuses with its own text, rather than
        // being cut into a value it might accept.
        private static int Milliseconds(TimeSpan timeout)
        {
            double ms = Math.Ceiling(timeout.TotalMilliseconds);
            return ms >= int.MinValue && ms <= int.MaxValue ? (int)ms : int.MinValue;
        }
    }
}
