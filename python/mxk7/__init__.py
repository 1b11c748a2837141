"""Python interface to mxk7, the driver library of the MX-K7 single-axis electric gripper.

    import mxk7
    with mxk7.Gripper() as gripper:          # the simulated gripper
        motion = gripper.move_to(2048)       # half closed
        print(motion.arrived, motion.status.position)

Gripper(adapter="eth0") opens a physical gripper instead. The library is found through
the environment variable MXK7_LIBRARY when it is set, else beside this package where an
install put it, else by the system loader's default name (libmxk7.so.1, mxk7.dll).
Every failure raises mxk7.Error, or one of its subclasses InvalidArgument, OpenError,
ConnectionLost, StaleFeedback, Timeout, GripperFault and NotSupported (by the library's
kind of the text, mxk7_error_kind), with the library's own text. A bad argument
raises TypeError or ValueError, naming it, before anything reaches the gripper. The
discovery progress of a physical open goes to the logger "mxk7" at DEBUG level.
"""

from .errors import (ConnectionLost, Error, GripperFault, InvalidArgument, NotSupported,
                     OpenError, StaleFeedback, Timeout)
from .functions import Adapter, Limits, angle, limits, list_adapters, position
from .grip_settings import GripSettings
from .gripper import Gripper
from .motion import Grip, Motion
from .recipe import Recipe, load_recipe, recipes_file
from .scanner import PortInfo, SlaveInfo, scan
from .status import Status

try:
    from ._config import version as __version__
except ImportError:  # a source checkout, not an installed package
    from ._source_version import from_checkout as _from_checkout

    __version__ = _from_checkout()

__all__ = ["Adapter", "ConnectionLost", "Error", "Grip", "GripSettings", "Gripper",
           "GripperFault", "InvalidArgument", "Limits", "Motion", "NotSupported", "OpenError",
           "PortInfo", "Recipe", "SlaveInfo", "StaleFeedback", "Status", "Timeout", "angle",
           "limits", "list_adapters", "load_recipe", "position", "recipes_file", "scan",
           "__version__"]
