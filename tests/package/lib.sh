# Shared by the package tests (sourced): verdicts, and checks on what a program printed.
fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

skip() {  # ctest counts exit status 77 as skipped
    printf 'SKIPPED: %s\n' "$*" >&2
    exit 77
}

expect_line() {  # output, line: the output holds that line
    grep -qxF -- "$2" <<<"$1" || fail "expected the line '$2' in:
$1"
}

# The two lines the C example prints on the simulated gripper.
expect_c_example() {  # output, version
    expect_line "$1" "mxk7 $2, gripper SIM-0001, software MX-K7-SIM_V1.0"
    expect_line "$1" "position 2047 (18.62 degrees)"
}

expect_library() {  # program, library file: the loader resolves the program's libmxk7 to it
    local loaded
    loaded=$(ldd "$1" | sed -n 's/^[[:space:]]*libmxk7\.so\.[0-9]* => \(.*\) (0x.*/\1/p')
    [[ -n $loaded && $(realpath "$loaded") == $(realpath "$2") ]] ||
        fail "$1 does not load $2: $(ldd "$1")"
}
