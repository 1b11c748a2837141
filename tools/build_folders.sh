# Sourced by the scripts in tools/: the build folders and the simulator they use, each
# decided here and nowhere else.
#   build/          the native build (tools/test.sh's native stage, tools/demo.sh)
#   build-win/      the Windows cross build; BUILD_WIN names another folder
#   build-winhost/  the native helpers of the Windows tests; BUILD_WINHOST names another
# The gripper simulator is $MXK7_SIM, else the more recently built of build/'s and
# build-winhost/'s (both are native builds of this tree, so the newer one is current).
mxk7_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_native=$mxk7_root/build
build_win=${BUILD_WIN:-$mxk7_root/build-win}
build_host=${BUILD_WINHOST:-$mxk7_root/build-winhost}

if [[ -n "${MXK7_SIM:-}" ]]; then
    simulator=$MXK7_SIM
elif [[ "$build_host/mxk7_slave_sim" -nt "$build_native/mxk7_slave_sim" ]]; then
    simulator=$build_host/mxk7_slave_sim
else
    simulator=$build_native/mxk7_slave_sim
fi
