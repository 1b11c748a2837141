#!/usr/bin/env bash
# Installs what building and testing mxk7 needs on Debian/Ubuntu.
#   tools/setup.sh          everything for the build and the demo
#   tools/setup.sh --full   also what the whole test suite needs (capture, Wine, MinGW,
#                           clang's fuzzer runtime, tshark, and for the package tests
#                           dpkg-dev, debhelper, dh-python, setcap, pkg-config and
#                           Debian's Python with pytest,
#                           matplotlib, pip and venv; mypy for the
#                           Python types, lintian for the packages, and chromium,
#                           chromium-driver and selenium for the bench page's browser tests,
#                           mono's C# compiler, runtime and nuget for the C# binding,
#                           and doxygen for the C API reference)
set -euo pipefail

packages=(build-essential cmake ninja-build)
if [[ "${1:-}" == "--full" ]]; then
    packages+=(libgtest-dev libgmock-dev googletest libbenchmark-dev
               clang libclang-rt-14-dev
               libpcap0.8 tcpdump tshark iproute2 procps
               g++-mingw-w64-x86-64-posix wine64 wine
               dpkg-dev debhelper dh-python libcap2-bin pkgconf lld
               python3 python3-pytest python3-matplotlib python3-pip python3-venv
               mypy lintian fakeroot chromium chromium-driver python3-selenium
               mono-mcs mono-runtime nuget doxygen)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; the answer does not matter here.
echo "wireshark-common wireshark-common/install-setuid boolean false" |
    "${sudo[@]}" debconf-set-selections 2>/dev/null || true
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
