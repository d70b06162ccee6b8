# Sourced by the privilege tests that run one guest script: guest_verdict RC OUTPUT prints the
# guest's output and ends the test with its verdict (77 skips; the guest's status is its number of
# failed checks; a run without a single "ok" line fails).
guest_verdict() {
    local rc=$1 out=$2
    echo "$out"
    case $rc in
        0) ;;
        77) exit 77 ;;
        124 | 125) echo "the guest failed ($rc)"; exit 1 ;;
    esac
    grep -q '^ok ' <<< "$out" || { echo "FAIL no check ran"; exit 1; }
    ((rc == 0)) || { echo "$rc checks failed"; exit 1; }
    echo "all checks passed"
}
