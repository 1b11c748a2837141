namespace Mxk7
{
    /// <summary>
    /// The thresholds of the grip judgement of one gripper (mxk7_grip_settings); see
    /// <see cref="Gripper.GetGripSettings"/>. Take the gripper's, change what you need, and
    /// hand them back with <see cref="Gripper.SetGripSettings"/>.
    /// </summary>
    public sealed class GripSettings
    {
        /// <summary>Settings with the given values.</summary>
        public GripSettings(int contactLoad, int releaseLoad, int slipDistance, int noContactMs)
        {
            ContactLoad = contactLoad;
            ReleaseLoad = releaseLoad;
            SlipDistance = slipDistance;
            NoContactMs = noContactMs;
        }

        /// <summary>Load magnitude from which the jaw counts as pressing on a part, per mille
        /// (100 when the gripper opens).</summary>
        public int ContactLoad { get; set; }

        /// <summary>Load magnitude below which a pressing jaw has let go, per mille; below
        /// <see cref="ContactLoad"/>.</summary>
        public int ReleaseLoad { get; set; }

        /// <summary>Raw steps towards the target past the settled position that end a hold.</summary>
        public int SlipDistance { get; set; }

        /// <summary>Milliseconds at rest without contact after which a grip ends
        /// <see cref="GripOutcome.Stopped"/>.</summary>
        public int NoContactMs { get; set; }

        internal NativeMethods.GripSettingsRecord ToRecord()
        {
            var record = new NativeMethods.GripSettingsRecord();
            record.Size = (uint)System.Runtime.InteropServices.Marshal.SizeOf(record);
            record.ContactLoad = ContactLoad;
            record.ReleaseLoad = ReleaseLoad;
            record.SlipDistance = SlipDistance;
            record.NoContactMs = NoContactMs;
            return record;
        }
    }
}
