using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading;
using static Mxk7.Tests.Harness;

namespace Mxk7.Tests
{
    // The binding on a physical gripper: the simulator on the other end of a veth pair in a
    // network namespace of this test's own (MXK7_IFACE names the master's end), with a part
    // in the jaw at raw 1500 (--obstacle 1500). The cases run in order on one simulated jaw.
    internal static class WireTests
    {
        private const int Part = 1500;

        private static string Interface
        {
            get { return Environment.GetEnvironmentVariable("MXK7_IFACE"); }
        }

        internal static void Register(Harness harness)
        {
            harness.Run("a grip closes on the part and holds it; the progress goes to the handler",
                        GripHoldsThePart);
            harness.Run("a scan finds the gripper, and reads it in OP while it runs", ScanFindsTheGripper);
            harness.Run("a progress handler that throws leaves the open alone",
                        ThrowingProgressHandler);
            harness.Run("a part outside the window is the wrong part", WrongPart);
            harness.Run("MoveTo holds on the part short of the target, and arrives beside it",
                        MoveToOverThePart);
            harness.Run("a grip without a verdict in time stops the jaw", GripTimesOut);
            harness.Run("disposing during a grip stops the jaw and ends the grip at once",
                        () => CloseDuringGrip(false));
            harness.Run("reconnecting during a grip stops the jaw and ends the grip at once",
                        () => CloseDuringGrip(true));
            harness.Run("a pulled cable fails the gripper for good; Reconnect brings it back",
                        CablePull);
        }

        internal static void RegisterFault(Harness harness)
        {
            harness.Run("a fault during the grip throws with its code and status", FaultDuringGrip);
        }

        private static string RequireInterface()
        {
            string iface = Interface;
            if (string.IsNullOrEmpty(iface))
            {
                throw new SkipException("MXK7_IFACE is not set: run through tools/sim_netns.sh");
            }
            return iface;
        }

        private static Gripper Open()
        {
            return new Gripper(RequireInterface());
        }

        // Opens the jaw fully and waits until it is at rest there.
        private static void OpenJaw(Gripper gripper)
        {
            gripper.Move(0, 5000, Gripper.OwnTorque);
            WaitUntil(() =>
            {
                Status s = gripper.Read();
                return s.Position <= 2 && !s.Moving;
            }, TimeSpan.FromSeconds(5), "the jaw open");
        }

        private static void WaitUntil(Func<bool> condition, TimeSpan limit, string what)
        {
            var clock = Stopwatch.StartNew();
            while (!condition())
            {
                Check(clock.Elapsed < limit, "not within " + limit + ": " + what);
                Thread.Sleep(10);
            }
        }

        private static void GripHoldsThePart()
        {
            var lines = new List<string>();
            Library.SetProgressHandler(line => { lock (lines) lines.Add(line); });
            try
            {
                using (Gripper gripper = Open())
                {
                    Equal(TimeSpan.FromMilliseconds(10), gripper.CyclePeriod, "EtherCAT cycle");
                    OpenJaw(gripper);
                    GripResult grip = gripper.Grip(4095, 500, 30, 1400, 1600, TimeSpan.FromSeconds(10));
                    Equal(GripOutcome.Holding, grip.Outcome, "outcome");
                    Check(Math.Abs(grip.Position - Part) <= 2, "rests on the part: " + grip.Position);
                    Check(grip.Load > 0 && grip.Status.Load == grip.Load, "pressing: " + grip.Load);
                    Check(grip.Elapsed > TimeSpan.Zero && grip.Elapsed < TimeSpan.FromSeconds(5),
                          "elapsed " + grip.Elapsed);
                    Check(gripper.Holding, "Holding after the grip");
                    gripper.Move(0, 2000, Gripper.OwnTorque);
                    Check(!gripper.Holding, "Holding after a move away");
                }
            }
            finally
            {
                Library.SetProgressHandler(null);
            }
            Check(lines.Count > 0 && lines[0].StartsWith("ecat_discovery:"),
                  "progress lines: " + string.Join(" | ", lines));
            foreach (string line in lines)
            {
                Check(!line.EndsWith("\n"), "a line with its newline");
            }
        }

        private static void ScanFindsTheGripper()
        {
            string iface = RequireInterface();
            IList<SlaveInfo> idle = Library.Scan(iface);
            Equal(1, idle.Count, "entries");
            SlaveInfo slave = idle[0];
            Equal(iface, slave.Adapter, "adapter");
            Equal(0, slave.Position.Value, "position");
            Check(slave.IsGripper && slave.SiiRead, "a gripper whose SII was read: " + slave);
            Equal("Zentrak1", slave.DeviceName, "device name");
            Equal("", slave.Problem, "problem");
            Equal(4, slave.Ports.Count, "ports");
            Check(slave.Ports[0].Present && slave.Ports[0].Link, "port 0 has its link");
            using (Gripper gripper = Open())
            {
                SlaveInfo running = Library.Scan(iface)[0];
                Equal("OP", running.AlStateName, "state while the gripper runs");
                Equal(8, running.AlState, "state code");
                Check(!running.AlError, "no error indication");
                gripper.Read();
            }
        }

        private static void ThrowingProgressHandler()
        {
            int calls = 0;
            Library.SetProgressHandler(line =>
            {
                calls++;
                throw new InvalidOperationException("a handler's own fault");
            });
            try
            {
                using (Gripper gripper = Open())
                {
                    gripper.Read();
                }
            }
            finally
            {
                Library.SetProgressHandler(null);
            }
            Check(calls > 1, "the handler was called " + calls + " times");
        }

        private static void WrongPart()
        {
            using (Gripper gripper = Open())
            {
                OpenJaw(gripper);
                GripResult grip = gripper.Grip(4095, 1000, 30, 2000, 2100, TimeSpan.FromSeconds(10));
                Equal(GripOutcome.WrongPart, grip.Outcome, "outcome");
                Check(!gripper.Holding, "Holding the wrong part");
            }
        }

        private static void MoveToOverThePart()
        {
            using (Gripper gripper = Open())
            {
                OpenJaw(gripper);
                Motion held = gripper.MoveTo(3000, 2000, 30, 2, TimeSpan.FromSeconds(10));
                Check(held.Held && !held.Arrived, "held short of 3000");
                Check(Math.Abs(held.Status.Position - Part) <= 2, "on the part: " + held.Status);
                Motion back = gripper.MoveTo(500, 2000, 30, 2, TimeSpan.FromSeconds(10));
                Check(back.Arrived && !back.Held, "arrived at 500: " + back.Status);
                Check(Math.Abs(back.Status.Position - 500) <= 2, "at 500: " + back.Status);
            }
        }

        private static void GripTimesOut()
        {
            using (Gripper gripper = Open())
            {
                OpenJaw(gripper);
                // 41 raw steps a second: a minute to the part.
                var e = Throws<GripperTimeoutException>(
                    () => gripper.Grip(4095, 10, Gripper.OwnTorque, TimeSpan.FromMilliseconds(300)),
                    "a slow grip");
                Equal("Grip timed out; the jaw was stopped", e.Message, "text");
                Check(e.Status.HasValue, "the status of the time-out");
                ExpectStanding(gripper);
            }
        }

        // The jaw stands: the same position over ten cycles, and nothing moving.
        private static void ExpectStanding(Gripper gripper)
        {
            Thread.Sleep(50);
            Status before = gripper.Read();
            Thread.Sleep(200);
            Status after = gripper.Read();
            Check(!after.Moving && after.Position == before.Position,
                  "the jaw still moves: " + before.Position + " then " + after);
        }

        private static void CloseDuringGrip(bool reconnect)
        {
            Gripper gripper = Open();
            try
            {
                OpenJaw(gripper);
                GripResult grip = null;
                Exception failure = null;
                DateTime ended = DateTime.MinValue;
                var grippingThread = new Thread(() =>
                {
                    try
                    {
                        grip = gripper.Grip(4095, 10, Gripper.OwnTorque, TimeSpan.FromSeconds(30));
                    }
                    catch (Exception e)
                    {
                        failure = e;
                    }
                    ended = DateTime.UtcNow;
                });
                grippingThread.Start();
                WaitUntil(() => gripper.Read().Moving, TimeSpan.FromSeconds(2), "the jaw moving");
                Thread.Sleep(200);
                DateTime closing = DateTime.UtcNow;
                if (reconnect)
                {
                    gripper.Reconnect();
                }
                else
                {
                    gripper.Dispose();
                }
                TimeSpan took = DateTime.UtcNow - closing;
                Check(grippingThread.Join(TimeSpan.FromSeconds(5)), "the grip still waits");
                Check(failure == null, "the grip failed: " + failure);
                Equal(GripOutcome.Stopped, grip.Outcome, "outcome");
                TimeSpan toEnd = ended - closing;
                Check(toEnd < TimeSpan.FromMilliseconds(500), "the grip ended after " + toEnd);
                // A reconnect opens again (about a second over veth); a close only stops and
                // shuts down.
                Check(took < TimeSpan.FromSeconds(reconnect ? 9 : 2), "closing took " + took);
                Check(grip.Status.Position < Part, "the jaw went on: " + grip.Status);
                Console.WriteLine("        the grip ended {0:F0} ms after {1} began, which took {2:F0} ms",
                                  toEnd.TotalMilliseconds, reconnect ? "Reconnect" : "Dispose",
                                  took.TotalMilliseconds);
                if (!reconnect)
                {
                    Check(gripper.IsClosed, "closed");
                    Throws<GripperArgumentException>(() => gripper.Read(), "a read after Dispose");
                    gripper = Open();
                }
                ExpectStanding(gripper);
                Check(gripper.Read().Position < Part, "the jaw went on after the stop");
            }
            finally
            {
                gripper.Dispose();
            }
        }

        private static void SetLink(string state)
        {
            var ip = Process.Start(new ProcessStartInfo("ip", "link set " + Interface + " " + state)
            {
                UseShellExecute = false,
            });
            Check(ip.WaitForExit(10000) && ip.ExitCode == 0, "ip link set " + state);
        }

        private static void CablePull()
        {
            using (Gripper gripper = Open())
            {
                OpenJaw(gripper);
                Status good = gripper.Read();
                ConnectionLostException lost = null;
                SetLink("down");
                try
                {
                    var clock = Stopwatch.StartNew();
                    while (lost == null)
                    {
                        Check(clock.Elapsed < TimeSpan.FromSeconds(5), "the handle never failed");
                        try
                        {
                            good = gripper.Read();
                        }
                        catch (StaleFeedbackException)
                        {
                            // Transient: the cycles before the handle fails for good.
                        }
                        catch (ConnectionLostException e)
                        {
                            lost = e;
                        }
                        Thread.Sleep(5);
                    }
                    Thread.Sleep(500);
                }
                finally
                {
                    SetLink("up");
                }
                Check(lost.Message.EndsWith("; close and reconnect"), lost.Message);
                Equal(ErrorKind.ConnectionLost, lost.Kind, "kind");
                Check(lost.Status.HasValue && lost.Status.Value.Position == good.Position,
                      "the last good status");
                // Sticky: every call fails the same way until the gripper is opened again.
                var again = Throws<ConnectionLostException>(() => gripper.Move(100, 1000, -1), "move");
                Equal(lost.Message, again.Message, "the same text");

                var clockBack = Stopwatch.StartNew();
                while (true)
                {
                    try
                    {
                        gripper.Reconnect();
                        break;
                    }
                    catch (OpenFailedException e)
                    {
                        Check(clockBack.Elapsed < TimeSpan.FromSeconds(20), "no reconnect: " + e.Message);
                        Thread.Sleep(500);
                    }
                }
                GripResult grip = gripper.Grip(4095, 2000, 30, TimeSpan.FromSeconds(10));
                Equal(GripOutcome.Holding, grip.Outcome, "a grip after the reconnect");
            }
        }

        private static void FaultDuringGrip()
        {
            using (Gripper gripper = Open())
            {
                var fault = Throws<GripperFaultException>(
                    () => gripper.Grip(4095, 500, 30, TimeSpan.FromSeconds(10)), "a faulting grip");
                Equal("Gripper fault 23 during the grip", fault.Message, "text");
                Equal(23, fault.Code, "code");
                Check(fault.Status.HasValue && fault.Status.Value.Fault == 23, "the status shows it");
            }
        }
    }
}
