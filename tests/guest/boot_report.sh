# Sourced by the host-side scripts that boot one guest per adapter: report_boots WORK HBA... prints
# each boot's output (WORK/HBA.out, status in WORK/HBA.rc) in the order given and returns 1 when a
# boot failed, printed a FAIL line or did not reach "checks done"; a skipped boot skips the test.
report_boots() {
    local work=$1 hba rc out failed=0
    shift
    for hba in "$@"; do
        rc=$(cat "$work/$hba.rc") out=$(cat "$work/$hba.out")
        [[ $rc == 77 ]] && { echo "$out"; exit 77; }
        echo "=== $hba"
        sed 's/^/  /' <<<"$out"
        if [[ $rc != 0 ]] || grep -q '^FAIL' <<<"$out" || ! grep -q '^checks done' <<<"$out"; then failed=1; fi
    done
    return $failed
}
