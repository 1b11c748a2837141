using System;
using System.Collections.Generic;
using System.Globalization;

namespace Mxk7.Tests
{
    // A test that cannot run here says why; it counts as skipped, not passed.
    internal sealed class SkipException : Exception
    {
        internal SkipException(string reason) : base(reason)
        {
        }
    }

    internal sealed class CheckFailed : Exception
    {
        internal CheckFailed(string what) : base(what)
        {
        }
    }

    // Runs named cases, prints one line for each and a closing line of counts.
    internal sealed class Harness
    {
        private int passed;
        private int failed;
        private int skipped;

        internal void Run(string name, Action body)
        {
            try
            {
                body();
                passed++;
                Console.WriteLine("ok      " + name);
            }
            catch (SkipException e)
            {
                skipped++;
                Console.WriteLine("SKIPPED " + name + ": " + e.Message);
            }
            catch (Exception e)
            {
                failed++;
                Console.WriteLine("FAILED  " + name + ": " + e);
            }
        }

        // The closing line, and the exit status: 0 when nothing failed.
        internal int End()
        {
            Console.WriteLine(string.Format(CultureInfo.InvariantCulture,
                                            "{0} passed, {1} failed, {2} skipped", passed,
                                            failed, skipped));
            return failed == 0 ? 0 : 1;
        }

        internal static void Check(bool condition, string what)
        {
            if (!condition)
            {
                throw new CheckFailed(what);
            }
        }

        internal static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
            {
                throw new CheckFailed(string.Format(CultureInfo.InvariantCulture,
                                                    "{0}: expected <{1}>, got <{2}>", what,
                                                    expected, actual));
            }
        }

        // The call must throw exactly TException; returns it.
        internal static TException Throws<TException>(Action call, string what)
            where TException : Exception
        {
            try
            {
                call();
            }
            catch (Exception e)
            {
                if (e.GetType() != typeof(TException))
                {
                    throw new CheckFailed(what + ": expected " + typeof(TException).Name +
                                          ", got " + e);
                }
                return (TException)e;
            }
            throw new CheckFailed(what + ": expected " + typeof(TException).Name +
                                  ", nothing was thrown");
        }
    }
}
