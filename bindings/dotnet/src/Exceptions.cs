using System;

namespace Mxk7
{
    /// <summary>
    /// The kinds of the library's failure texts (MXK7_ERROR_... in mxk7.h), as the library
    /// itself classifies them.
    /// </summary>
    public enum ErrorKind
    {
        /// <summary>A text that this library did not write.</summary>
        Unknown = 0,
        /// <summary>An argument out of range, or a closed gripper.</summary>
        InvalidArgument = 1,
        /// <summary>Open failed: the capture library (libpcap, Npcap) is missing or unusable.</summary>
        OpenCapture = 2,
        /// <summary>Open failed: the capture adapter could not be opened.</summary>
        OpenAdapter = 3,
        /// <summary>Open failed: no slave at that position, not reachable, or the adapter is
        /// held by another program.</summary>
        OpenSlave = 4,
        /// <summary>Open failed: the slave is not an MX-K7.</summary>
        OpenIdentity = 5,
        /// <summary>Open failed while bringing the gripper to OP.</summary>
        OpenActivation = 6,
        /// <summary>The handle has failed for good ("close and reconnect").</summary>
        ConnectionLost = 7,
        /// <summary>The newest feedback is too old; transient.</summary>
        StaleFeedback = 8,
        /// <summary>A wait ran out; the jaw was stopped.</summary>
        Timeout = 9,
        /// <summary>The gripper reported a fault code.</summary>
        GripperFault = 10,
        /// <summary>Not supported by this gripper or platform.</summary>
        NotSupported = 11,
    }

    /// <summary>
    /// A failure of the gripper or the library. <see cref="Exception.Message"/> is the
    /// library's own English text, unchanged; the subclasses follow its
    /// <see cref="ErrorKind"/>.
    /// </summary>
    public class GripperException : Exception
    {
        private readonly ErrorKind kind;
        private readonly Status? status;

        /// <summary>A failure with the library's text, its kind and the last status.</summary>
        public GripperException(string message, ErrorKind kind, Status? status) : base(message)
        {
            this.kind = kind;
            this.status = status;
        }

        /// <summary>The kind of the text, as the library classifies it.</summary>
        public ErrorKind Kind
        {
            get { return kind; }
        }

        /// <summary>The last status this object saw of the gripper before the failure, or
        /// null when there was none (a failed open, a function without a gripper).</summary>
        public Status? Status
        {
            get { return status; }
        }

        // The exception for a text the library wrote; a fault's code is the one of the
        // status it was reported in.
        internal static GripperException FromLibrary(string text, Status? status)
        {
            ErrorKind kind = Library.KindOf(text);
            switch (kind)
            {
                case ErrorKind.InvalidArgument:
                    return new GripperArgumentException(text, status);
                case ErrorKind.OpenCapture:
                case ErrorKind.OpenAdapter:
                case ErrorKind.OpenSlave:
                case ErrorKind.OpenIdentity:
                case ErrorKind.OpenActivation:
                    return new OpenFailedException(text, kind, status);
                case ErrorKind.ConnectionLost:
                    return new ConnectionLostException(text, status);
                case ErrorKind.StaleFeedback:
                    return new StaleFeedbackException(text, status);
                case ErrorKind.Timeout:
                    return new GripperTimeoutException(text, status);
                case ErrorKind.GripperFault:
                    return new GripperFaultException(text, status);
                case ErrorKind.NotSupported:
                    return new GripperNotSupportedException(text, status);
                default:
                    return new GripperException(text, kind, status);
            }
        }
    }

    /// <summary>An argument out of the library's ranges, or a call on a closed
    /// <see cref="Gripper"/> ("Invalid device handle").</summary>
    public class GripperArgumentException : GripperException
    {
        /// <summary>A refusal with the library's text.</summary>
        public GripperArgumentException(string message, Status? status)
            : base(message, ErrorKind.InvalidArgument, status)
        {
        }
    }

    /// <summary>The gripper could not be opened (also by <see cref="Gripper.Reconnect"/>);
    /// <see cref="GripperException.Kind"/> tells the stage: capture library, adapter,
    /// slave, identity or activation.</summary>
    public class OpenFailedException : GripperException
    {
        /// <summary>An open failure with the library's text and its kind.</summary>
        public OpenFailedException(string message, ErrorKind kind, Status? status)
            : base(message, kind, status)
        {
        }
    }

    /// <summary>The handle has failed for good (the cable, the gripper's power, its state; a
    /// text ending in "close and reconnect"). Nothing works on it any more: dispose of the
    /// gripper, or call <see cref="Gripper.Reconnect"/>.</summary>
    public class ConnectionLostException : GripperException
    {
        /// <summary>The sticky failure with the library's text.</summary>
        public ConnectionLostException(string message, Status? status)
            : base(message, ErrorKind.ConnectionLost, status)
        {
        }
    }

    /// <summary>The newest feedback is older than 250 ms. Transient: nothing was sent and
    /// the gripper stays usable; wait a cycle and try again.</summary>
    public class StaleFeedbackException : GripperException
    {
        /// <summary>The transient failure with the library's text.</summary>
        public StaleFeedbackException(string message, Status? status)
            : base(message, ErrorKind.StaleFeedback, status)
        {
        }
    }

    /// <summary>A grip had no verdict in time; the jaw was stopped before this was thrown.</summary>
    public class GripperTimeoutException : GripperException
    {
        /// <summary>The time-out with the library's text.</summary>
        public GripperTimeoutException(string message, Status? status)
            : base(message, ErrorKind.Timeout, status)
        {
        }
    }

    /// <summary>The gripper reported a fault code during a grip; <see cref="Code"/> holds it.</summary>
    public class GripperFaultException : GripperException
    {
        /// <summary>The fault with the library's text; the code is the status's.</summary>
        public GripperFaultException(string message, Status? status)
            : base(message, ErrorKind.GripperFault, status)
        {
        }

        /// <summary>The gripper's fault code, 1..255 (0 when no status showed it).</summary>
        public int Code
        {
            get { return Status.HasValue ? Status.Value.Fault : 0; }
        }
    }

    /// <summary>Not supported by this gripper, platform or library.</summary>
    public class GripperNotSupportedException : GripperException
    {
        /// <summary>The refusal with the library's text.</summary>
        public GripperNotSupportedException(string message, Status? status)
            : base(message, ErrorKind.NotSupported, status)
        {
        }
    }
}
