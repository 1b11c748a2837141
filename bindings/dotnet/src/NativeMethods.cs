using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Mxk7
{
    // The C interface of mxk7.h, one declaration per export. "mxk7" is mxk7.dll on Windows
    // and libmxk7.so elsewhere (Mxk7.dll.config maps it to libmxk7.so.1 for mono).
    internal static class NativeMethods
    {
        private const string Library = "mxk7";

        internal const int ErrorSize = 256;
        internal const int InfoSize = 128;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void AdapterCallback(IntPtr name, IntPtr description, IntPtr user);

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void ProgressCallback(IntPtr line, IntPtr user);

        [StructLayout(LayoutKind.Sequential)]
        internal struct GripRecord
        {
            internal int Size;
            internal int Outcome;
            internal int Position;
            internal int Load;
            internal int ElapsedMs;
            internal Status Status;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct LimitsRecord
        {
            internal uint Size;
            internal int MaxPosition;
            internal int MaxSpeed;
            internal int MinGripSpeed;
            internal int MaxTorque;
            internal int MaxStation;
            internal int MaxContactLoad;
            internal double FullScaleDegrees;
            internal int StaleFeedbackMs;
            internal int OpenTimeoutMs;
            internal int EchoTimeoutMs;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct GripSettingsRecord
        {
            internal uint Size;
            internal int ContactLoad;
            internal int ReleaseLoad;
            internal int SlipDistance;
            internal int NoContactMs;
        }

        internal const int ScanTextSize = 256;
        internal const int ScanPorts = 4;

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void ScanCallback(IntPtr info, IntPtr user);

        [StructLayout(LayoutKind.Sequential)]
        internal struct PortRecord
        {
            internal int Present;
            internal int Link;
            internal int LoopClosed;
            internal int Communication;
            internal int InvalidFrames;
            internal int RxErrors;
            internal int ForwardedErrors;
            internal int LostLinks;
        }

        // mxk7_slave_info as this binding knows it; the library may append fields.
        [StructLayout(LayoutKind.Sequential)]
        internal struct SlaveRecord
        {
            internal uint Size;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = ScanTextSize)]
            internal byte[] Adapter;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = ScanTextSize)]
            internal byte[] AdapterDescription;
            internal int Position;
            internal int StationAddress;
            internal int AlState;
            internal int AlError;
            internal int AlStatusCode;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 16)]
            internal byte[] AlStateName;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 96)]
            internal byte[] AlStatusText;
            internal uint VendorId;
            internal uint ProductCode;
            internal uint Revision;
            internal uint SerialNumber;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = ScanTextSize)]
            internal byte[] DeviceName;
            internal int SiiRead;
            internal int IsGripper;
            internal int ProcessingUnitErrors;
            internal int PdiErrors;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = ScanPorts)]
            internal PortRecord[] Ports;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = ScanTextSize)]
            internal byte[] Problem;
        }

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_scan(byte[] adapter, ScanCallback callback, IntPtr user,
                                             byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern DeviceHandle mxk7_open(int master, int station, byte[] adapter,
                                                      int dryRun, byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void mxk7_close(IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_read(DeviceHandle handle, out Status status, byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern void mxk7_info(DeviceHandle handle, byte[] serial, byte[] version);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_move(DeviceHandle handle, int position, int speed,
                                             int torque, byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern double mxk7_angle(int raw);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_position(double degrees);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_list_adapters(AdapterCallback callback, IntPtr user,
                                                      byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_set_progress_callback(ProgressCallback callback,
                                                              IntPtr user, byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_grip(DeviceHandle handle, int target, int speed,
                                             int torque, int partMin, int partMax,
                                             int timeoutMs, ref GripRecord result,
                                             byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_holding(DeviceHandle handle, byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_stop(DeviceHandle handle, byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_set_contact_load(DeviceHandle handle, int perMille,
                                                         byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_error_kind(byte[] text);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_get_limits(ref LimitsRecord limits, byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_cycle_period_us(DeviceHandle handle, byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_get_grip_settings(DeviceHandle handle,
                                                          ref GripSettingsRecord settings,
                                                          byte[] error);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        internal static extern int mxk7_set_grip_settings(DeviceHandle handle,
                                                          ref GripSettingsRecord settings,
                                                          byte[] error);

        internal static byte[] ErrorBuffer()
        {
            return new byte[ErrorSize];
        }

        // A NUL-terminated UTF-8 copy of a string for the library.
        internal static byte[] Utf8(string text)
        {
            var bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        // The text the library wrote into one of our buffers, up to its NUL.
        internal static string Text(byte[] buffer)
        {
            int length = Array.IndexOf(buffer, (byte)0);
            return Encoding.UTF8.GetString(buffer, 0, length < 0 ? buffer.Length : length);
        }

        // A string the library passed to a callback; it lives only for the call.
        internal static string Text(IntPtr pointer)
        {
            if (pointer == IntPtr.Zero)
            {
                return "";
            }
            int length = 0;
            while (Marshal.ReadByte(pointer, length) != 0)
            {
                length++;
            }
            var bytes = new byte[length];
            Marshal.Copy(pointer, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }
    }
}
