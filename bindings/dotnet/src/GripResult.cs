using System;

namespace Mxk7
{
    /// <summary>What the jaw met, as the library judged it on its cycle thread from every
    /// feedback (MXK7_GRIP_... in mxk7.h).</summary>
    public enum GripOutcome
    {
        /// <summary>At rest short of the target, pressing on a part inside the window (any
        /// part when no window was given).</summary>
        Holding = 1,
        /// <summary>The jaw reached the target: nothing between the fingers.</summary>
        NoPart = 2,
        /// <summary>At rest short of the target, pressing on something outside the window.</summary>
        WrongPart = 3,
        /// <summary>At rest short of the target without pressing, or the command was
        /// replaced meanwhile (a move, <see cref="Gripper.Stop"/>, or the gripper closed).</summary>
        Stopped = 4,
    }

    /// <summary>The verdict of <see cref="Gripper.Grip(int, int, int, TimeSpan)"/>.</summary>
    public sealed class GripResult
    {
        internal GripResult(NativeMethods.GripRecord record)
        {
            Outcome = (GripOutcome)record.Outcome;
            Position = record.Position;
            Load = record.Load;
            Elapsed = TimeSpan.FromMilliseconds(record.ElapsedMs);
            Status = record.Status;
        }

        /// <summary>What the jaw met.</summary>
        public GripOutcome Outcome { get; private set; }

        /// <summary>True only for <see cref="GripOutcome.Holding"/>.</summary>
        public bool IsHolding
        {
            get { return Outcome == GripOutcome.Holding; }
        }

        /// <summary>Rest position at the verdict, raw 0..4095.</summary>
        public int Position { get; private set; }

        /// <summary>Load at the verdict, per mille.</summary>
        public int Load { get; private set; }

        /// <summary>From the call to the verdict.</summary>
        public TimeSpan Elapsed { get; private set; }

        /// <summary>The feedback the verdict was made on.</summary>
        public Status Status { get; private set; }

        /// <summary>The outcome, where and after how long.</summary>
        public override string ToString()
        {
            return Outcome + " at " + Position + ", load " + Load + " per mille, after " +
                   (int)Elapsed.TotalMilliseconds + " ms";
        }
    }

    /// <summary>The end of a <see cref="Gripper.MoveTo"/>: at most one of
    /// <see cref="Arrived"/> and <see cref="Held"/>.</summary>
    public sealed class Motion
    {
        internal Motion(bool arrived, bool held, Status status, TimeSpan elapsed)
        {
            Arrived = arrived;
            Held = held;
            Status = status;
            Elapsed = elapsed;
        }

        /// <summary>The jaw came to rest within the tolerance of the target.</summary>
        public bool Arrived { get; private set; }

        /// <summary>The jaw presses on an object short of the target.</summary>
        public bool Held { get; private set; }

        /// <summary>The feedback the end was judged on.</summary>
        public Status Status { get; private set; }

        /// <summary>From the call to the end.</summary>
        public TimeSpan Elapsed { get; private set; }
    }
}
