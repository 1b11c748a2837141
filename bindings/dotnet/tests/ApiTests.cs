using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Text.RegularExpressions;
using System.Threading;
using static Mxk7.Tests.Harness;

namespace Mxk7.Tests
{
    // The binding on the simulated gripper of a dry run and on arguments the library refuses.
    internal static class ApiTests
    {
        private const string MoveRefused =
            "position 0..4095, speed 0..5000, torque -1 or 0..100 required";
        private const string GripRefused =
            "target 0..4095, speed 1..5000, torque -1 or 0..100, part window in 0..4095 or " +
            "-1,-1, timeout_ms above 0 required";
        private const string OpenRefused = "Invalid master, physical position or dry_run";

        private static readonly TimeSpan Second = TimeSpan.FromSeconds(1);

        internal static void Register(Harness harness)
        {
            harness.Run("the assembly refers to mscorlib 4 alone, which every .NET loads",
                        References);
            harness.Run("conversions follow the library at and beyond their ends", Conversions);
            harness.Run("an open with arguments out of range is refused with the library's text",
                        OpenOutOfRange);
            harness.Run("a physical open without a usable adapter fails by its kind",
                        PhysicalOpenFails);
            harness.Run("a NUL in the adapter name is refused before the library sees it",
                        AdapterWithNul);
            harness.Run("a new simulated gripper", NewSimulatedGripper);
            harness.Run("moves out of range are refused and carry the last status",
                        MovesOutOfRange);
            harness.Run("grips out of range are refused, the time-out's ends among them",
                        GripsOutOfRange);
            harness.Run("a grip on the simulated gripper ends no part at once", SimulatedGrip);
            harness.Run("MoveTo arrives on the simulated gripper", SimulatedMoveTo);
            harness.Run("each kind of failure text throws its exception", ExceptionsByKind);
            harness.Run("the kinds are the header's", KindsOfTheHeader);
            harness.Run("grip settings: the defaults, a whole replacement, and refusals that change nothing",
                        GripSettingsRoundTrip);
            harness.Run("a closed gripper fails every call with one text", ClosedGripper);
            harness.Run("closing while other threads read ends their calls, never the process",
                        CloseUnderReaders);
            harness.Run("the library's limits", LibraryLimits);
            harness.Run("the adapters are listed", Adapters);
            harness.Run("a scan of an adapter that cannot be opened is one entry with the reason",
                        ScanOfAMissingAdapter);
        }

        private static void References()
        {
            AssemblyName[] references = typeof(Gripper).Assembly.GetReferencedAssemblies();
            Equal(1, references.Length, "references");
            Equal("mscorlib", references[0].Name, "the reference");
            Equal(new Version(4, 0, 0, 0), references[0].Version, "its version");
            Equal(Library.Version + ".0", typeof(Gripper).Assembly.GetName().Version.ToString(),
                  "the assembly's version");
        }

        private static void Conversions()
        {
            Equal(0.0, Library.Angle(0), "angle of 0");
            Equal(37.24225668350351, Library.Angle(4095), "angle of 4095");
            Check(double.IsNaN(Library.Angle(-1)) && double.IsNaN(Library.Angle(4096)),
                  "NaN outside 0..4095");
            Equal(4095, Library.Position(37.24225668350351), "position of full scale");
            Equal(1100, Library.Position(10.0), "position of 10 degrees");
            foreach (double outside in new[] { -0.001, 37.25, double.NaN, double.PositiveInfinity })
            {
                Equal(-1, Library.Position(outside), "position of " + outside);
            }
        }

        private static void OpenOutOfRange()
        {
            var cases = new[] { new[] { -1, 0 }, new[] { 0, -1 }, new[] { 0, 65535 },
                                new[] { int.MinValue, int.MaxValue } };
            foreach (int[] c in cases)
            {
                var e = Throws<GripperArgumentException>(() => new Gripper("", c[1], true, c[0]),
                                                         "master " + c[0] + ", station " + c[1]);
                Equal(OpenRefused, e.Message, "text");
                Equal(ErrorKind.InvalidArgument, e.Kind, "kind");
                Check(!e.Status.HasValue, "no status before an open");
            }
        }

        private static void PhysicalOpenFails()
        {
            var empty = Throws<GripperArgumentException>(() => new Gripper(""), "empty adapter");
            Check(empty.Message.StartsWith("libpcap needs an adapter name"), empty.Message);
            // An adapter name no machine has: opening its capture fails.
            var missing = Throws<OpenFailedException>(() => new Gripper("mxk7-none0"), "missing");
            Check(missing.Kind == ErrorKind.OpenAdapter || missing.Kind == ErrorKind.OpenCapture,
                  "kind " + missing.Kind + ": " + missing.Message);
        }

        private static void AdapterWithNul()
        {
            Throws<ArgumentException>(() => new Gripper("lo\0eth0"), "NUL");
        }

        private static void NewSimulatedGripper()
        {
            using (Gripper gripper = Gripper.OpenSimulated())
            {
                Check(gripper.DryRun && !gripper.IsClosed, "open and simulated");
                Equal("SIM-0001", gripper.Serial, "serial");
                Equal("MX-K7-SIM_V1.0", gripper.Version, "version");
                Equal(TimeSpan.FromMilliseconds(1), gripper.CyclePeriod, "cycle period");
                Status status = gripper.Read();
                Equal(0xA0, status.Command, "command");
                Equal(0, status.Position, "position");
                Equal(120, status.Voltage, "voltage");
                Equal(25, status.Temperature, "temperature");
                Check(!status.Moving, "at rest");
                // Each torque selects its command code; the simulated jaw is there at once.
                foreach (int[] c in new[] { new[] { 50, 0xAA }, new[] { Gripper.OwnTorque, 0xA1 },
                                             new[] { 0, 0xAA } })
                {
                    gripper.Move(2048, 1000, c[0]);
                    status = gripper.Read();
                    Equal(c[1], status.Command, "command of torque " + c[0]);
                    Equal(2048, status.Target, "target");
                    Equal(2048, status.Position, "position");
                    Check(Math.Abs(status.Angle - 18.6257) < 1e-4, "angle " + status.Angle);
                }
            }
        }

        private static void MovesOutOfRange()
        {
            using (Gripper gripper = Gripper.OpenSimulated())
            {
                gripper.Move(1000, 500, Gripper.OwnTorque);
                Status seen = gripper.Read();
                var cases = new[] { new[] { 4096, 0, -1 }, new[] { -1, 0, -1 }, new[] { 0, 5001, -1 },
                                    new[] { 0, -1, -1 }, new[] { 0, 0, 101 }, new[] { 0, 0, -2 },
                                    new[] { int.MinValue, int.MaxValue, int.MinValue } };
                foreach (int[] c in cases)
                {
                    var e = Throws<GripperArgumentException>(() => gripper.Move(c[0], c[1], c[2]),
                                                             string.Join(",", c));
                    Equal(MoveRefused, e.Message, "text");
                    Check(e.Status.HasValue && e.Status.Value.Position == seen.Position &&
                              e.Status.Value.Target == 1000,
                          "the last status read before the failure");
                }
                Equal(1000, gripper.Read().Target, "a refused move replaces nothing");
                var load = Throws<GripperArgumentException>(() => gripper.SetContactLoad(0), "0");
                Equal("contact load 1..32767 per mille required", load.Message, "contact load");
                Throws<GripperArgumentException>(() => gripper.SetContactLoad(32768), "32768");
                gripper.SetContactLoad(32767);
            }
        }

        private static void GripsOutOfRange()
        {
            using (Gripper gripper = Gripper.OpenSimulated())
            {
                Action<string, Action> refused = (what, call) =>
                {
                    var e = Throws<GripperArgumentException>(call, what);
                    Equal(GripRefused, e.Message, what);
                };
                refused("speed 0", () => gripper.Grip(4095, 0, -1, Second));
                refused("target 4096", () => gripper.Grip(4096, 500, -1, Second));
                refused("torque 101", () => gripper.Grip(4095, 500, 101, Second));
                refused("window upside down", () => gripper.Grip(4095, 500, -1, 1600, 1400, Second));
                refused("window half open", () => gripper.Grip(4095, 500, -1, -1, 1400, Second));
                refused("window beyond", () => gripper.Grip(4095, 500, -1, 0, 4096, Second));
                refused("time-out 0", () => gripper.Grip(4095, 500, -1, TimeSpan.Zero));
                refused("time-out negative", () => gripper.Grip(4095, 500, -1, -Second));
                // Longer than a C int of milliseconds: refused, not cut to a shorter wait.
                refused("time-out beyond int", () => gripper.Grip(4095, 500, -1, TimeSpan.FromDays(25)));
                // A fraction of a millisecond rounds up to a wait the library accepts (1 ms, which
                // the verdict may or may not fit into), not down to 0.
                try
                {
                    gripper.Grip(4095, 500, -1, TimeSpan.FromTicks(1));
                }
                catch (GripperTimeoutException)
                {
                }
            }
        }

        private static void SimulatedGrip()
        {
            using (Gripper gripper = Gripper.OpenSimulated())
            {
                GripResult grip = gripper.Grip(4095, 500, 30, 1400, 1600, TimeSpan.FromSeconds(10));
                Equal(GripOutcome.NoPart, grip.Outcome, "outcome");
                Check(!grip.IsHolding, "not holding");
                Equal(4095, grip.Position, "position");
                Equal(4095, grip.Status.Target, "the status of the verdict");
                Check(grip.Elapsed < Second, "at once: " + grip.Elapsed);
                Check(!gripper.Holding, "Holding after no part");
                gripper.Stop();
                Status stopped = gripper.Read();
                Equal(4095, stopped.Target, "stopped where it stands");
                Check(!stopped.Moving, "at rest");
            }
        }

        private static void SimulatedMoveTo()
        {
            using (Gripper gripper = Gripper.OpenSimulated())
            {
                Motion motion = gripper.MoveTo(3000, 2000, 40, 2, TimeSpan.FromSeconds(10));
                Check(motion.Arrived && !motion.Held, "arrived, not held");
                Equal(3000, motion.Status.Position, "position");
                Equal(0xAA, motion.Status.Command, "command with a torque limit");
                Check(motion.Elapsed < Second, "elapsed " + motion.Elapsed);
                Throws<ArgumentOutOfRangeException>(
                    () => gripper.MoveTo(0, 2000, 40, -1, Second), "tolerance -1");
                var e = Throws<GripperArgumentException>(
                    () => gripper.MoveTo(0, 0, 40, 2, Second), "speed 0");
                Equal(GripRefused, e.Message, "speed 0 never ends");
            }
        }

        private static void ExceptionsByKind()
        {
            var cases = new[]
            {
                Tuple.Create("Invalid device handle", typeof(GripperArgumentException), ErrorKind.InvalidArgument),
                Tuple.Create("Unable to open Npcap interface", typeof(OpenFailedException), ErrorKind.OpenAdapter),
                Tuple.Create("Selected slave is not Zentrak1", typeof(OpenFailedException), ErrorKind.OpenIdentity),
                Tuple.Create("Cannot reach OP", typeof(OpenFailedException), ErrorKind.OpenActivation),
                Tuple.Create("Slave offline or no longer in OP; close and reconnect",
                             typeof(ConnectionLostException), ErrorKind.ConnectionLost),
                Tuple.Create("Stale feedback", typeof(StaleFeedbackException), ErrorKind.StaleFeedback),
                Tuple.Create("Grip timed out; the jaw was stopped", typeof(GripperTimeoutException),
                             ErrorKind.Timeout),
                Tuple.Create("Gripper fault 23 during the grip", typeof(GripperFaultException),
                             ErrorKind.GripperFault),
                Tuple.Create("not a text of this library", typeof(GripperException), ErrorKind.Unknown),
            };
            foreach (var c in cases)
            {
                GripperException e = GripperException.FromLibrary(c.Item1, null);
                Equal(c.Item2, e.GetType(), c.Item1);
                Equal(c.Item3, e.Kind, c.Item1);
                Equal(c.Item1, e.Message, "the text unchanged");
            }
        }

        // Every MXK7_ERROR_ kind of mxk7.h (MXK7_TEST_HEADER) has its ErrorKind of the same
        // name and value, and no other ErrorKind exists.
        private static void KindsOfTheHeader()
        {
            string header = Environment.GetEnvironmentVariable("MXK7_TEST_HEADER");
            if (string.IsNullOrEmpty(header))
            {
                throw new SkipException("MXK7_TEST_HEADER does not name mxk7.h");
            }
            var defined = new SortedDictionary<string, int>();
            foreach (Match m in Regex.Matches(File.ReadAllText(header),
                                              @"^#define MXK7_ERROR_([A-Z_]+) ([0-9]+)\s*$",
                                              RegexOptions.Multiline))
            {
                if (m.Groups[1].Value != "SIZE")
                {
                    defined.Add(m.Groups[1].Value.Replace("_", ""), int.Parse(m.Groups[2].Value));
                }
            }
            var bound = new SortedDictionary<string, int>();
            foreach (ErrorKind kind in Enum.GetValues(typeof(ErrorKind)))
            {
                bound.Add(kind.ToString().ToUpperInvariant(), (int)kind);
            }
            Equal(Describe(defined), Describe(bound), "the kinds");
        }

        private static string Describe(SortedDictionary<string, int> kinds)
        {
            var parts = new List<string>();
            foreach (KeyValuePair<string, int> kind in kinds)
            {
                parts.Add(kind.Key + "=" + kind.Value);
            }
            return string.Join(" ", parts);
        }

        private static void GripSettingsRoundTrip()
        {
            using (Gripper gripper = Gripper.OpenSimulated())
            {
                Func<GripSettings, string> values = g => g.ContactLoad + "/" + g.ReleaseLoad + "/" +
                                                         g.SlipDistance + "/" + g.NoContactMs;
                Equal("100/60/20/500", values(gripper.GetGripSettings()), "defaults");
                gripper.SetGripSettings(new GripSettings(250, 0, 4095, 60000));
                Equal("250/0/4095/60000", values(gripper.GetGripSettings()), "replaced");
                gripper.SetContactLoad(200);
                Equal("200/120/4095/60000", values(gripper.GetGripSettings()), "contact load");
                var refused = new[]
                {
                    new GripSettings(0, 0, 20, 500), new GripSettings(32768, 60, 20, 500),
                    new GripSettings(100, 100, 20, 500), new GripSettings(100, -1, 20, 500),
                    new GripSettings(100, 60, 0, 500), new GripSettings(100, 60, 4096, 500),
                    new GripSettings(100, 60, 20, 0), new GripSettings(100, 60, 20, 60001),
                };
                foreach (GripSettings settings in refused)
                {
                    var e = Throws<GripperArgumentException>(() => gripper.SetGripSettings(settings),
                                                             values(settings));
                    Equal("contact_load 1..32767, release_load 0..contact_load-1, " +
                              "slip_distance 1..4095, no_contact_ms 1..60000 required",
                          e.Message, values(settings));
                }
                Equal("200/120/4095/60000", values(gripper.GetGripSettings()), "nothing changed");
                Throws<ArgumentNullException>(() => gripper.SetGripSettings(null), "null");
            }
        }

        private static void ClosedGripper()
        {
            Gripper gripper = Gripper.OpenSimulated();
            gripper.Move(100, 1000, Gripper.OwnTorque);
            Status seen = gripper.Read();
            gripper.Dispose();
            gripper.Dispose();  // idempotent
            gripper.Close();
            Check(gripper.IsClosed, "IsClosed");
            var calls = new Dictionary<string, Action>
            {
                { "Read", () => gripper.Read() },
                { "Move", () => gripper.Move(100, 1000, -1) },
                { "Grip", () => gripper.Grip(4095, 500, -1, Second) },
                { "Holding", () => { bool unused = gripper.Holding; } },
                { "Stop", () => gripper.Stop() },
                { "SetContactLoad", () => gripper.SetContactLoad(100) },
                { "CyclePeriod", () => { TimeSpan unused = gripper.CyclePeriod; } },
                { "GetGripSettings", () => gripper.GetGripSettings() },
                { "SetGripSettings", () => gripper.SetGripSettings(new GripSettings(100, 60, 20, 500)) },
            };
            foreach (KeyValuePair<string, Action> call in calls)
            {
                var e = Throws<GripperArgumentException>(call.Value, call.Key);
                Equal(Gripper.ClosedText, e.Message, call.Key);
                Equal("Invalid device handle", e.Message, call.Key);
                Check(e.Status.HasValue && e.Status.Value.Position == seen.Position,
                      call.Key + " carries the last status");
            }
            Equal("SIM-0001", gripper.Serial, "the identity stays readable");
        }

        private static void CloseUnderReaders()
        {
            Gripper gripper = Gripper.OpenSimulated();
            var texts = new List<string>();
            var threads = new List<Thread>();
            int reads = 0;
            for (int n = 0; n < 4; n++)
            {
                int side = n % 2 == 0 ? 0 : 4095;
                var thread = new Thread(() =>
                {
                    try
                    {
                        while (true)
                        {
                            gripper.Read();
                            gripper.Move(side, 5000, -1);
                            Interlocked.Increment(ref reads);
                        }
                    }
                    catch (GripperException e)
                    {
                        lock (texts)
                        {
                            texts.Add(e.Message);
                        }
                    }
                });
                thread.Start();
                threads.Add(thread);
            }
            while (Volatile.Read(ref reads) < 200)
            {
                Thread.Sleep(1);
            }
            gripper.Dispose();
            foreach (Thread thread in threads)
            {
                Check(thread.Join(TimeSpan.FromSeconds(5)), "a caller still runs after Dispose");
            }
            Equal(4, texts.Count, "every caller ended");
            foreach (string text in texts)
            {
                Equal(Gripper.ClosedText, text, "their text");
            }
        }

        private static void LibraryLimits()
        {
            Limits limits = Library.GetLimits();
            Equal(4095, limits.MaxPosition, "position");
            Equal(5000, limits.MaxSpeed, "speed");
            Equal(1, limits.MinGripSpeed, "grip speed");
            Equal(100, limits.MaxTorque, "torque");
            Equal(65534, limits.MaxStation, "station");
            Equal(32767, limits.MaxContactLoad, "contact load");
            Equal(Library.Angle(4095), limits.FullScaleDegrees, "full scale");
            Equal(TimeSpan.FromMilliseconds(250), limits.StaleFeedback, "stale feedback");
            Equal(TimeSpan.FromSeconds(8), limits.OpenTimeout, "open");
            Equal(TimeSpan.FromSeconds(2), limits.EchoTimeout, "echo");
        }

        private static void ScanOfAMissingAdapter()
        {
            IList<SlaveInfo> entries = Library.Scan("mxk7-none0");
            Equal(1, entries.Count, "entries");
            SlaveInfo entry = entries[0];
            Equal("mxk7-none0", entry.Adapter, "adapter");
            Check(!entry.Position.HasValue, "an adapter entry has no position");
            Check(entry.Problem.StartsWith("Unable to open libpcap interface mxk7-none0"),
                  "problem: " + entry.Problem);
            Check(!entry.IsGripper && entry.DeviceName == "", "no slave");
            Throws<ArgumentException>(() => Library.Scan("lo\0eth0"), "NUL");
        }

        private static void Adapters()
        {
            // Root or not, the loopback interface is there (the namespace of the wire tests
            // has one too).
            IList<Adapter> adapters = Library.ListAdapters();
            bool loopback = false;
            foreach (Adapter adapter in adapters)
            {
                Check(adapter.Name.Length > 0, "an adapter without a name");
                loopback |= adapter.Name == "lo";
            }
            Check(loopback, "no lo among " + adapters.Count + " adapters");
        }
    }
}
