using System.Globalization;
using System.Runtime.InteropServices;

namespace Mxk7
{
    /// <summary>
    /// The newest feedback of a gripper (the C record mxk7_status): ten signed 32-bit
    /// values with the header's names and units.
    /// </summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct Status
    {
        private int command;
        private int fault;
        private int position;
        private int target;
        private int speed;
        private int current;
        private int load;
        private int voltage;
        private int temperature;
        private int moving;

        /// <summary>Command code being executed: 0xA0 query, 0xA1 move, 0xAA move with a
        /// torque limit.</summary>
        public int Command { get { return command; } }

        /// <summary>0 = no fault, 1..255 = the fault code reported by the gripper.</summary>
        public int Fault { get { return fault; } }

        /// <summary>Present jaw position, raw 0..4095 (0 fully open, 4095 fully closed).</summary>
        public int Position { get { return position; } }

        /// <summary>Target the gripper works towards, raw 0..4095.</summary>
        public int Target { get { return target; } }

        /// <summary>Present speed, -2048..2047, gripper units.</summary>
        public int Speed { get { return speed; } }

        /// <summary>Motor current in mA, -2048..2047.</summary>
        public int Current { get { return current; } }

        /// <summary>Load in per mille, -32768..32767.</summary>
        public int Load { get { return load; } }

        /// <summary>Supply voltage in 0.1 V, 0..255 (120 = 12.0 V).</summary>
        public int Voltage { get { return voltage; } }

        /// <summary>Temperature in degrees Celsius, 0..255.</summary>
        public int Temperature { get { return temperature; } }

        /// <summary>True while the jaw moves.</summary>
        public bool Moving { get { return moving != 0; } }

        /// <summary>Closing angle of <see cref="Position"/> in degrees (NaN for a position
        /// outside 0..4095, which a gripper should never report).</summary>
        public double Angle { get { return NativeMethods.mxk7_angle(position); } }

        /// <summary>The ten values by name, for logs.</summary>
        public override string ToString()
        {
            return string.Format(CultureInfo.InvariantCulture,
                                 "command=0x{0:X2} fault={1} position={2} target={3} speed={4} " +
                                     "current={5} load={6} voltage={7} temperature={8} moving={9}",
                                 command, fault, position, target, speed, current, load, voltage,
                                 temperature, moving);
        }
    }
}
