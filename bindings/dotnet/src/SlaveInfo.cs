using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Mxk7
{
    /// <summary>Link health of one port of a slave controller, as <see cref="Library.Scan"/>
    /// read it (DL status and error counters).</summary>
    public sealed class PortInfo
    {
        internal PortInfo(int port, NativeMethods.PortRecord record)
        {
            Port = port;
            Present = record.Present != 0;
            Link = record.Link != 0;
            LoopClosed = record.LoopClosed != 0;
            Communication = record.Communication != 0;
            InvalidFrames = record.InvalidFrames;
            RxErrors = record.RxErrors;
            ForwardedErrors = record.ForwardedErrors;
            LostLinks = record.LostLinks;
        }

        /// <summary>The port's number, 0..3.</summary>
        public int Port { get; private set; }

        /// <summary>The controller has this port.</summary>
        public bool Present { get; private set; }

        /// <summary>A physical link is detected.</summary>
        public bool Link { get; private set; }

        /// <summary>The loop is closed: nothing is forwarded beyond this port.</summary>
        public bool LoopClosed { get; private set; }

        /// <summary>Communication is established on this port.</summary>
        public bool Communication { get; private set; }

        /// <summary>Frames with a bad checksum or length, 0..255.</summary>
        public int InvalidFrames { get; private set; }

        /// <summary>Physical-layer receive errors, 0..255.</summary>
        public int RxErrors { get; private set; }

        /// <summary>Errors that a slave before this one found, 0..255.</summary>
        public int ForwardedErrors { get; private set; }

        /// <summary>Times the link went down, 0..255.</summary>
        public int LostLinks { get; private set; }
    }

    /// <summary>
    /// One entry of <see cref="Library.Scan"/>: a slave on an adapter, or an adapter on which
    /// no slave could be read (<see cref="Position"/> null, <see cref="Problem"/> says why).
    /// </summary>
    public sealed class SlaveInfo
    {
        internal SlaveInfo(NativeMethods.SlaveRecord record)
        {
            Adapter = NativeMethods.Text(record.Adapter);
            AdapterDescription = NativeMethods.Text(record.AdapterDescription);
            Position = record.Position < 0 ? (int?)null : record.Position;
            StationAddress = record.StationAddress;
            AlState = record.AlState;
            AlError = record.AlError != 0;
            AlStatusCode = record.AlStatusCode;
            AlStateName = NativeMethods.Text(record.AlStateName);
            AlStatusText = NativeMethods.Text(record.AlStatusText);
            VendorId = record.VendorId;
            ProductCode = record.ProductCode;
            Revision = record.Revision;
            SerialNumber = record.SerialNumber;
            DeviceName = NativeMethods.Text(record.DeviceName);
            SiiRead = record.SiiRead != 0;
            IsGripper = record.IsGripper != 0;
            ProcessingUnitErrors = record.ProcessingUnitErrors;
            PdiErrors = record.PdiErrors;
            var ports = new List<PortInfo>();
            for (int n = 0; n < record.Ports.Length; n++)
            {
                ports.Add(new PortInfo(n, record.Ports[n]));
            }
            Ports = ports.AsReadOnly();
            Problem = NativeMethods.Text(record.Problem);
        }

        /// <summary>The adapter's capture name, as a <see cref="Gripper"/> takes it.</summary>
        public string Adapter { get; private set; }

        /// <summary>The adapter's description; "" when it has none.</summary>
        public string AdapterDescription { get; private set; }

        /// <summary>The slave's physical position from the master, from 0; null for an
        /// adapter entry.</summary>
        public int? Position { get; private set; }

        /// <summary>The configured station address, 0 if none was given.</summary>
        public int StationAddress { get; private set; }

        /// <summary>The AL state: 1 INIT, 2 PRE-OP, 3 BOOT, 4 SAFE-OP, 8 OP.</summary>
        public int AlState { get; private set; }

        /// <summary>The state's name: "INIT", "PRE-OP", "BOOT", "SAFE-OP" or "OP".</summary>
        public string AlStateName { get; private set; }

        /// <summary>The slave shows the error indication.</summary>
        public bool AlError { get; private set; }

        /// <summary>The AL status code.</summary>
        public int AlStatusCode { get; private set; }

        /// <summary>The code in words, such as "0x001B sync manager watchdog".</summary>
        public string AlStatusText { get; private set; }

        /// <summary>The vendor ID from the slave's SII EEPROM.</summary>
        [System.CLSCompliant(false)]
        public uint VendorId { get; private set; }

        /// <summary>The product code from the SII EEPROM.</summary>
        [System.CLSCompliant(false)]
        public uint ProductCode { get; private set; }

        /// <summary>The revision from the SII EEPROM.</summary>
        [System.CLSCompliant(false)]
        public uint Revision { get; private set; }

        /// <summary>The serial number from the SII EEPROM.</summary>
        [System.CLSCompliant(false)]
        public uint SerialNumber { get; private set; }

        /// <summary>The SII's device name, else that of object 0x1008.</summary>
        public string DeviceName { get; private set; }

        /// <summary>The SII EEPROM was read; when not, <see cref="Problem"/> says why.</summary>
        public bool SiiRead { get; private set; }

        /// <summary>An MX-K7: its device name is "Zentrak1".</summary>
        public bool IsGripper { get; private set; }

        /// <summary>Processing unit errors, 0..255.</summary>
        public int ProcessingUnitErrors { get; private set; }

        /// <summary>PDI errors, 0..255.</summary>
        public int PdiErrors { get; private set; }

        /// <summary>The controller's four ports.</summary>
        public IList<PortInfo> Ports { get; private set; }

        /// <summary>An adapter entry: why nothing was read. A slave entry: what could not be
        /// read of it, else "".</summary>
        public string Problem { get; private set; }

        /// <summary>Where the entry is and what it is, for logs.</summary>
        public override string ToString()
        {
            if (!Position.HasValue)
            {
                return Adapter + ": " + Problem;
            }
            return Adapter + " position " + Position + ": " + DeviceName + " " + AlStateName +
                   (AlError ? " (error " + AlStatusText + ")" : "");
        }
    }
}
