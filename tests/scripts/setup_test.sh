#!/usr/bin/env bash
# The set-up script's speech-library step, run in a scratch copy of the tree: a failed
# download names the step, a package without the library names that step, a good package
# is copied, and the temporary folder is gone every time. Debian packages are reported as
# installed by a stand-in dpkg-query, so apt is never run; the registry is a dead loopback port.
set -uo pipefail
source_script="$1"
case_name="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/bin" "$work/tmp" "$work/npm-cache"
cp "$source_script" "$work/tree/scripts/setup.sh"
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
chmod +x "$work/bin/dpkg-query"

# A stand-in npm that packs a vosk tarball, with or without the Linux library.
fake_npm() {
  cat > "$work/bin/npm" <<STUB
#!/bin/sh
echo "\$*" > "$work/npm-args"
mkdir -p package/lib/linux-x86_64 package/lib/osx-universal
echo elf > package/lib/osx-universal/libvosk.dylib
[ "$1" = without-library ] || echo elf > package/lib/linux-x86_64/libvosk.so
tar -czf vosk-0.3.39.tgz package && rm -rf package
echo vosk-0.3.39.tgz
STUB
  chmod +x "$work/bin/npm"
}

run_setup() {
  (cd "$work/tree" && PATH="$work/bin:$PATH" TMPDIR="$work/tmp" npm_config_registry=http://127.0.0.1:9/ \
     npm_config_fetch_retries=0 npm_config_cache="$work/npm-cache" bash scripts/setup.sh >"$work/out" 2>"$work/err")
}

fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }

expect_clean_tmp() { [ -z "$(ls -A "$work/tmp")" ] || fail "temporary files left: $(ls -A "$work/tmp")"; }

case "$case_name" in
  download-fails)
    command -v npm >/dev/null 2>&1 || { echo "no npm here"; exit 77; }
    run_setup && fail "setup succeeded without a registry"
    grep -q "^setup: FAILED while downloading vosk@0.3.39 from the npm registry (npm pack) (exit [1-9][0-9]*)$" "$work/err" \
      || fail "no message naming the download"
    [ "$(grep -c "^setup: FAILED" "$work/err")" = 1 ] || fail "the failure was reported more than once"
    grep -q "ECONNREFUSED" "$work/err" || fail "npm's own error was silenced"
    [ ! -e "$work/tree/third_party/vosk/libvosk.so" ] || fail "a library appeared"
    expect_clean_tmp
    ;;
  package-without-library)
    fake_npm without-library
    run_setup && fail "setup succeeded without the library"
    grep -q "^setup: FAILED while copying libvosk.so from the vosk package into third_party/vosk" "$work/err" \
      || fail "no message naming the copy"
    [ -z "$(ls -A "$work/tree/third_party/vosk" 2>/dev/null)" ] || fail "left in third_party/vosk: $(ls -A "$work/tree/third_party/vosk")"
    expect_clean_tmp
    ;;
  installs)
    fake_npm with-library
    run_setup || fail "setup failed"
    [ "$(cat "$work/npm-args")" = "pack vosk@0.3.39 --loglevel=error" ] || fail "npm was asked: $(cat "$work/npm-args")"
    [ "$(ls -A "$work/tree/third_party/vosk")" = "libvosk.so" ] || fail "third_party/vosk holds: $(ls -A "$work/tree/third_party/vosk")"
    grep -q "^setup: done$" "$work/out" || fail "no closing line"
    expect_clean_tmp
    # Run again: the library is there, nothing is fetched.
    rm -f "$work/npm-args"
    run_setup || fail "second run failed"
    [ ! -e "$work/npm-args" ] || fail "the second run fetched again"
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
echo "ok: $case_name"
