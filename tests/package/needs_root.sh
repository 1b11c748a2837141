#!/usr/bin/env bash
# Runs a command that needs root, or skips visibly (exit status 77) without it; for test
# runners such as pytest, which pass when every test skips.
#   needs_root.sh REASON COMMAND [ARGS...]
. "$(dirname "$0")/lib.sh"
[[ $(id -u) -eq 0 ]] || skip "needs root: $1"
shift
exec "$@"
