using System;

namespace Mxk7.Tests
{
    // mono Mxk7.Tests.exe api|wire|wire-fault: one group of cases, a line for each and a
    // closing line of counts; the exit status is 1 when a case failed.
    internal static class Program
    {
        private static int Main(string[] args)
        {
            var harness = new Harness();
            switch (args.Length == 1 ? args[0] : "")
            {
                case "api":
                    ApiTests.Register(harness);
                    break;
                case "wire":
                    WireTests.Register(harness);
                    break;
                case "wire-fault":
                    WireTests.RegisterFault(harness);
                    break;
                default:
                    Console.Error.WriteLine("usage: Mxk7.Tests.exe api|wire|wire-fault");
                    return 2;
            }
            return harness.End();
        }
    }
}
