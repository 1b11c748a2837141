using System;
using System.Runtime.InteropServices;

namespace Mxk7
{
    /// <summary>
    /// The library's handle of one open gripper. Released (mxk7_close) once, when the
    /// <see cref="Gripper"/> that owns it is disposed or, if a program forgot to dispose it,
    /// by the garbage collector's finalizer.
    /// </summary>
    public sealed class DeviceHandle : SafeHandle
    {
        // Made by the interop layer when mxk7_open returns.
        internal DeviceHandle() : base(IntPtr.Zero, true)
        {
        }

        /// <summary>True for the null handle of a failed open.</summary>
        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        /// <summary>Stops the cycle thread, shuts the bus down and frees the handle.</summary>
        protected override bool ReleaseHandle()
        {
            NativeMethods.mxk7_close(handle);
            return true;
        }
    }
}
