// Keeps a gripper at work through a pulled cable or a power cut: when the connection is
// lost, it reconnects, waiting longer after each failed try, and carries on.
//   mono Supervised.exe ADAPTER [MOVES]    opens and closes the jaw MOVES times (10)
// On Windows, beside Mxk7.dll and mxk7.dll: csc /r:Mxk7.dll Supervised.cs.
using System;
using System.Threading;
using Mxk7;

static class SupervisedExample
{
    static readonly TimeSpan FirstWait = TimeSpan.FromSeconds(0.5);  // doubled after each failed try
    static readonly TimeSpan LongestWait = TimeSpan.FromSeconds(8);

    // Opens the gripper again, as soon as it can be opened.
    static void Reconnect(Gripper gripper)
    {
        TimeSpan wait = FirstWait;
        while (true)
        {
            try
            {
                gripper.Reconnect();
                return;
            }
            catch (OpenFailedException e)
            {
                Console.WriteLine("not yet: {0}; next try in {1} s", e.Message, wait.TotalSeconds);
                Thread.Sleep(wait);
                wait = TimeSpan.FromTicks(Math.Min(2 * wait.Ticks, LongestWait.Ticks));
            }
        }
    }

    static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: Supervised.exe ADAPTER [MOVES]");
            return 2;
        }
        int moves = args.Length > 1 ? int.Parse(args[1]) : 10;
        try
        {
            using (var gripper = new Gripper(args[0]))
            {
                int done = 0;
                while (done < moves)
                {
                    Motion motion;
                    try
                    {
                        motion = gripper.MoveTo(done % 2 == 0 ? 3000 : 500, 2000, Gripper.OwnTorque, 2,
                                                TimeSpan.FromSeconds(15));
                    }
                    catch (StaleFeedbackException)
                    {
                        Thread.Sleep(gripper.CyclePeriod);  // a late cycle: the next one is due
                        continue;
                    }
                    catch (ConnectionLostException e)
                    {
                        Console.WriteLine("connection lost: " + e.Message);
                        Reconnect(gripper);
                        Console.WriteLine("reconnected");
                        continue;  // the interrupted move again
                    }
                    done++;
                    Console.WriteLine("move {0}: {1} at {2}", done, motion.Arrived ? "arrived" : "held",
                                      motion.Status.Position);
                }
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
