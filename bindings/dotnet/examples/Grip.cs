// Grips a part and says whether it holds the right one.
//   mono Grip.exe            the simulated gripper: nothing between its fingers, so "no part"
//   mono Grip.exe ADAPTER    a physical MX-K7 at station 0 of that capture adapter
// On Windows, beside Mxk7.dll and mxk7.dll: csc /r:Mxk7.dll Grip.cs, then Grip.exe [ADAPTER].
// The right part leaves the jaw at rest between raw 1400 and 1600.
using System;
using Mxk7;

static class GripExample
{
    static string Describe(GripOutcome outcome)
    {
        switch (outcome)
        {
            case GripOutcome.Holding: return "holding";
            case GripOutcome.NoPart: return "no part";
            case GripOutcome.WrongPart: return "wrong part";
            default: return "stopped";
        }
    }

    static int Main(string[] args)
    {
        try
        {
            using (Gripper gripper = args.Length > 0 ? new Gripper(args[0]) : Gripper.OpenSimulated())
            {
                // Close fully at 50 % speed and 30 % torque; the verdict within 10 s.
                GripResult grip = gripper.Grip(4095, 500, 30, 1400, 1600, TimeSpan.FromSeconds(10));
                Console.WriteLine("{0} at {1}, load {2} per mille, after {3} ms",
                                  Describe(grip.Outcome), grip.Position, grip.Load,
                                  (int)grip.Elapsed.TotalMilliseconds);
                Console.WriteLine(gripper.Holding ? "holding the part" : "not holding a part");
            }
            return 0;
        }
        catch (GripperException e)
        {
            Console.Error.WriteLine("mxk7: " + e.Message);
            return 1;
        }
    }
}
