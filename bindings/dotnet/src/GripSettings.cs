namespace Mxk7
{
    /// <summary>
    /// The settings of a gripper's grip judgement (mxk7_grip_settings), the defaults when it
    /// opens: take them with <see cref="Gripper.GetGripSettings"/>, change what the parts
    /// need, and hand them back whole with <see cref="Gripper.SetGripSettings"/>.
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

        /// <summary>1..32767 per mille, default 100: the load in the grip's direction that
        /// enters contact. Raise it when the jaw's own friction or an empty jaw's acceleration
        /// reads as contact; lower it for light parts squeezed with little force.</summary>
        public int ContactLoad { get; set; }

        /// <summary>0..<see cref="ContactLoad"/>-1 per mille, default 60: the load below which
        /// contact ends, during a grip and while holding (on 2 consecutive feedbacks).</summary>
        public int ReleaseLoad { get; set; }

        /// <summary>1..4095 raw steps, default 20: how far the jaw may move on towards the
        /// target from where it settled before a held part counts as lost.</summary>
        public int SlipDistance { get; set; }

        /// <summary>1..60000 ms, default 500: how long a jaw rests short of the target without
        /// contact, the load not rising, before a grip ends <see cref="GripOutcome.Stopped"/>.</summary>
        public int NoContactMs { get; set; }

        /// <summary>The four values by name, for logs.</summary>
        public override string ToString()
        {
            return "contact " + ContactLoad + ", release " + ReleaseLoad + " per mille, slip " +
                   SlipDistance + " raw, no contact " + NoContactMs + " ms";
        }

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
