#!/usr/bin/env bash
# Builds the C API reference from mxk7.h with Doxygen, whose warnings fail it (an
# undocumented declaration, a malformed comment), and checks that the page documents the
# interface.
#   api_reference.sh DOXYFILE OUTPUT
set -euo pipefail
doxyfile=$1 output=$2
command -v doxygen >/dev/null || {
    echo "skipped: doxygen is not installed (tools/setup.sh --full installs it)"
    exit 77
}
rm -rf "$output"
doxygen "$doxyfile" || { echo "FAILED: Doxygen's warnings above; document what they name in mxk7.h"; exit 1; }
page=$output/html/mxk7_8h.html
[[ -f $page ]] || { echo "FAILED: no $page"; exit 1; }
for name in mxk7_open mxk7_read mxk7_move mxk7_info mxk7_close mxk7_angle mxk7_position \
    mxk7_list_adapters mxk7_grip mxk7_error_kind mxk7_status mxk7_grip_result; do
    grep -q "$name" "$page" || { echo "FAILED: the reference does not document $name"; exit 1; }
done
echo "the C API reference: $page"
