#!/usr/bin/env bash
# Velmir.exe under Wine: one self-contained GUI-subsystem program whose output still
# reaches whoever reads it (a pipe, a file), byte for byte what the host build prints.
# usage: cli_win.sh VELMIR_EXE HOST_AGENT
set -uo pipefail
exe=$1
host=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/scripts/wine-env"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/check.sh"

# The executable: GUI subsystem, only system DLLs, the version and icon resources.
objdump -p "$exe" > "$tmp/pe.txt"
check "GUI subsystem" grep -q 'Subsystem.*(Windows GUI)' "$tmp/pe.txt"
bad_dlls=$(awk '/DLL Name:/ {print tolower($3)}' "$tmp/pe.txt" |
  grep -v -x -E 'kernel32\.dll|user32\.dll|gdi32\.dll|shell32\.dll|ole32\.dll|oleaut32\.dll|advapi32\.dll|crypt32\.dll|bcrypt\.dll|winhttp\.dll|ws2_32\.dll|msvcrt\.dll|comctl32\.dll|msimg32\.dll|dwmapi\.dll|shlwapi\.dll|oleacc\.dll|api-ms-win-.*\.dll' || true)
check "no runtime DLLs beside the system's (found: $bad_dlls)" test -z "$bad_dlls"
check "version 0.2.0 in the version resource" grep -q -x "0.2.0" <(strings -el "$exe")
x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.rsrc' && passes=$((passes + 1)) || { echo "FAIL: no resource section"; failures=$((failures + 1)); }

# Output through a pipe and into a file, identical to the host build's but for the name
# each platform's users type.
"$host" --help | sed 's/^  velmir-agent \[FLAG\]/  Velmir.exe [FLAG]/' > "$tmp/host-help.txt"
wine "$exe" --help 2>"$tmp/err.txt" | cat > "$tmp/pipe-help.txt"
check "--help through a pipe" cmp -s "$tmp/host-help.txt" "$tmp/pipe-help.txt"
check "--help writes nothing to stderr" test ! -s "$tmp/err.txt"
wine "$exe" --help > "$tmp/file-help.txt" 2>/dev/null
check "--help into a file" cmp -s "$tmp/host-help.txt" "$tmp/file-help.txt"
wine "$exe" -h > /dev/null 2>&1
check "exit status 0 for --help" test $? -eq 0

# The detector self-test: same bytes, same status.
"$host" --test > "$tmp/host-test.txt"
host_rc=$?
wine "$exe" --test > "$tmp/wine-test.txt" 2>/dev/null
wine_rc=$?
check "--test output equals the host build's" cmp -s "$tmp/host-test.txt" "$tmp/wine-test.txt"
check "--test exit status equals the host build's ($host_rc vs $wine_rc)" test "$host_rc" -eq "$wine_rc"

# The browser-gate self-test passes under Wine with the host build's bytes.
"$host" --test-urls > "$tmp/host-urls.txt"
wine "$exe" --test-urls > "$tmp/wine-urls.txt" 2>/dev/null
wine_rc=$?
check "--test-urls passes under Wine ($wine_rc)" test "$wine_rc" -eq 0
check "--test-urls output equals the host build's" cmp -s "$tmp/host-urls.txt" "$tmp/wine-urls.txt"

# Errors reach a redirected stderr and the status comes back.
# (--test-report without a stored session fails the same way in both builds.)
mkdir -p "$tmp/empty-data"
VELMIR_DATA_DIR="Z:${tmp//\//\\}\\empty-data" wine "$exe" --test-report > /dev/null 2> "$tmp/err2.txt"
rc=$?
VELMIR_DATA_DIR="$tmp/empty-data" "$host" --test-report > /dev/null 2> "$tmp/host-err2.txt"
check "stderr and exit status of a failing command ($rc)" test "$rc" -eq $? -a -s "$tmp/err2.txt"
check "stderr text equals the host build's" cmp -s "$tmp/host-err2.txt" "$tmp/err2.txt"

# A command line that cannot be run: the usage hint on stderr, status 2, no agent started.
for args in "--bogus" "--sign-out --status" "--status --verbose"; do
  # shellcheck disable=SC2086
  wine "$exe" $args > "$tmp/out3.txt" 2> "$tmp/err3.txt"
  rc=$?
  check "'$args' is refused with status 2 ($rc)" test "$rc" -eq 2 -a ! -s "$tmp/out3.txt"
  check "'$args' names the fault and the help" grep -q '^Run Velmir.exe --help for the flags.$' "$tmp/err3.txt"
done
wine "$exe" '/?' > "$tmp/q-help.txt" 2>/dev/null
check "/? prints the usage" cmp -s "$tmp/host-help.txt" "$tmp/q-help.txt"
wine "$exe" --version > "$tmp/version.txt" 2>/dev/null
check "--version prints the build's version" grep -q -x 'velmir-agent 0.2.0' "$tmp/version.txt"

echo "$passes passed, $failures failed"
test "$failures" -eq 0
