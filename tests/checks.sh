# The checks of the shell tests (PackageTest.sh, InstallerTest.sh): sourced, not run.

passed=0
failed=0
# Runs one check: its name, then the command; its output is shown only when it fails.
check() {
  local name=$1 output
  shift
  if output=$("$@" 2>&1); then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    echo "FAILED  $name"
    [ -n "$output" ] && sed 's/^/        /' <<<"$output"
  fi
}

# Whether `text` contains `part`, saying what it got when not.
contains() {
  [[ "$1" == *"$2"* ]] || { echo "expected \"$2\" in: $1"; return 1; }
}
lacks() {
  [[ "$1" != *"$2"* ]] || { echo "expected no \"$2\" in: $1"; return 1; }
}
equals() {
  [ "$1" = "$2" ] || { echo "expected \"$2\", got \"$1\""; return 1; }
}

# The tally, as the last line, and the exit status: 0 when every check passed.
report() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
