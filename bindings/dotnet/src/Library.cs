using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Mxk7
{
    /// <summary>A capture adapter: <see cref="Name"/> goes to the <see cref="Gripper"/>'s
    /// constructor.</summary>
    public sealed class Adapter
    {
        internal Adapter(string name, string description)
        {
            Name = name;
            Description = description;
        }

        /// <summary>The capture driver's name of the adapter (on Windows
        /// "\Device\NPF_{...}", on Linux the network interface, such as eth0).</summary>
        public string Name { get; private set; }

        /// <summary>The driver's description; "" when it has none.</summary>
        public string Description { get; private set; }

        /// <summary>The name, and the description when there is one.</summary>
        public override string ToString()
        {
            return Description.Length == 0 ? Name : Name + " (" + Description + ")";
        }
    }

    /// <summary>The argument limits of the library (mxk7_limits).</summary>
    public sealed class Limits
    {
        internal Limits(NativeMethods.LimitsRecord record)
        {
            MaxPosition = record.MaxPosition;
            MaxSpeed = record.MaxSpeed;
            MinGripSpeed = record.MinGripSpeed;
            MaxTorque = record.MaxTorque;
            MaxStation = record.MaxStation;
            MaxContactLoad = record.MaxContactLoad;
            FullScaleDegrees = record.FullScaleDegrees;
            StaleFeedback = TimeSpan.FromMilliseconds(record.StaleFeedbackMs);
            OpenTimeout = TimeSpan.FromMilliseconds(record.OpenTimeoutMs);
            EchoTimeout = TimeSpan.FromMilliseconds(record.EchoTimeoutMs);
        }

        /// <summary>The highest raw position (fully closed); 0 is fully open.</summary>
        public int MaxPosition { get; private set; }

        /// <summary>The highest speed of a move, in 0.001 of the stroke per second.</summary>
        public int MaxSpeed { get; private set; }

        /// <summary>The lowest speed of a grip (at speed 0 a grip could never end).</summary>
        public int MinGripSpeed { get; private set; }

        /// <summary>The highest torque limit in percent; -1 selects the gripper's own.</summary>
        public int MaxTorque { get; private set; }

        /// <summary>The highest station (physical position on the line) of an open.</summary>
        public int MaxStation { get; private set; }

        /// <summary>The highest contact load, per mille.</summary>
        public int MaxContactLoad { get; private set; }

        /// <summary>The closing angle of <see cref="MaxPosition"/>, degrees.</summary>
        public double FullScaleDegrees { get; private set; }

        /// <summary>Feedback older than this gives <see cref="StaleFeedbackException"/>.</summary>
        public TimeSpan StaleFeedback { get; private set; }

        /// <summary>The longest wait of an open for the gripper's first valid feedback.</summary>
        public TimeSpan OpenTimeout { get; private set; }

        /// <summary>The longest wait of a command for the gripper's echo.</summary>
        public TimeSpan EchoTimeout { get; private set; }
    }

    /// <summary>The library's functions that need no gripper.</summary>
    public static class Library
    {
        /// <summary>The version of this binding, which is the version of the mxk7 library it
        /// was built with.</summary>
        public const string Version = BuildInfo.Version;

        private static readonly object progressGate = new object();
        // Kept alive while the library may call it; only ever written.
#pragma warning disable 414
        private static NativeMethods.ProgressCallback progressCallback;
#pragma warning restore 414

        /// <summary>Closing angle in degrees of a raw position 0..4095 (0 open, 4095 closed,
        /// which is 37.24225668350351 degrees); NaN outside that range.</summary>
        public static double Angle(int raw)
        {
            return NativeMethods.mxk7_angle(raw);
        }

        /// <summary>Raw position of a closing angle of 0..37.24225668350351 degrees, rounded
        /// (halves away from zero); -1 outside that range and for NaN.</summary>
        public static int Position(double degrees)
        {
            return NativeMethods.mxk7_position(degrees);
        }

        /// <summary>The kind of a failure text of this library (<see cref="ErrorKind.Unknown"/>
        /// for any other text).</summary>
        public static ErrorKind KindOf(string text)
        {
            if (text == null)
            {
                throw new ArgumentNullException("text");
            }
            return (ErrorKind)NativeMethods.mxk7_error_kind(NativeMethods.Utf8(text));
        }

        /// <summary>The argument limits of the library.</summary>
        public static Limits GetLimits()
        {
            var record = new NativeMethods.LimitsRecord();
            record.Size = (uint)Marshal.SizeOf(typeof(NativeMethods.LimitsRecord));
            byte[] error = NativeMethods.ErrorBuffer();
            if (NativeMethods.mxk7_get_limits(ref record, error) != 0)
            {
                throw GripperException.FromLibrary(NativeMethods.Text(error), null);
            }
            return new Limits(record);
        }

        /// <summary>
        /// The capture adapters, in the capture library's order (possibly none). Loads the
        /// capture library (Npcap's wpcap.dll, libpcap); throws a
        /// <see cref="GripperException"/> with its message when that fails.
        /// </summary>
        public static IList<Adapter> ListAdapters()
        {
            var found = new List<Adapter>();
            Exception failure = null;
            NativeMethods.AdapterCallback collect = (name, description, user) =>
            {
                // Nothing may unwind through the library's frames.
                try
                {
                    found.Add(new Adapter(NativeMethods.Text(name), NativeMethods.Text(description)));
                }
                catch (Exception e)
                {
                    failure = failure ?? e;
                }
            };
            byte[] error = NativeMethods.ErrorBuffer();
            int result = NativeMethods.mxk7_list_adapters(collect, IntPtr.Zero, error);
            GC.KeepAlive(collect);
            if (failure != null)
            {
                throw failure;
            }
            if (result != 0)
            {
                throw GripperException.FromLibrary(NativeMethods.Text(error), null);
            }
            return found;
        }

        /// <summary>
        /// Reads every slave of one adapter, or of every capture adapter when
        /// <paramref name="adapter"/> is null or "", and changes nothing on them (only reads:
        /// no state change, no station address, no download). An adapter on which this
        /// process runs a gripper is read through that gripper's own port. An adapter that
        /// cannot be opened, or on which no slave answered, is one entry without a position
        /// whose <see cref="SlaveInfo.Problem"/> says why. Blocks for well under 100 ms per
        /// adapter. Throws a <see cref="GripperException"/> when the capture library cannot
        /// be loaded or list the adapters.
        /// </summary>
        public static IList<SlaveInfo> Scan(string adapter)
        {
            adapter = adapter ?? "";
            if (adapter.IndexOf('\0') >= 0)
            {
                throw new ArgumentException("The adapter name must not contain a NUL character",
                                            "adapter");
            }
            var found = new List<SlaveInfo>();
            Exception failure = null;
            NativeMethods.ScanCallback collect = (info, user) =>
            {
                // Nothing may unwind through the library's frames.
                try
                {
                    var record = (NativeMethods.SlaveRecord)Marshal.PtrToStructure(
                        info, typeof(NativeMethods.SlaveRecord));
                    found.Add(new SlaveInfo(record));
                }
                catch (Exception e)
                {
                    failure = failure ?? e;
                }
            };
            byte[] error = NativeMethods.ErrorBuffer();
            int result = NativeMethods.mxk7_scan(NativeMethods.Utf8(adapter), collect, IntPtr.Zero, error);
            GC.KeepAlive(collect);
            if (failure != null)
            {
                throw failure;
            }
            if (result < 0)
            {
                throw GripperException.FromLibrary(NativeMethods.Text(error), null);
            }
            return found;
        }

        /// <summary>
        /// Hands every discovery progress line of the process (lines the library prints on
        /// standard output while a physical gripper opens) to <paramref name="handler"/>,
        /// without its newline, on the thread that opens; null restores standard output.
        /// An exception of the handler is dropped: it must not reach the library.
        /// </summary>
        public static void SetProgressHandler(Action<string> handler)
        {
            lock (progressGate)
            {
                NativeMethods.ProgressCallback callback = null;
                if (handler != null)
                {
                    callback = (line, user) =>
                    {
                        try
                        {
                            handler(NativeMethods.Text(line));
                        }
                        catch (Exception)
                        {
                            // The open goes on; the handler's fault is its own.
                        }
                    };
                }
                NativeMethods.mxk7_set_progress_callback(callback, IntPtr.Zero, null);
                // Once the library has returned, the previous callback is not called any more.
                progressCallback = callback;
            }
        }
    }
}
