#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (build dir build/fuzz) and
# runs each for SECONDS (default 20) from its seed corpus in fuzz/corpus/.
# New inputs are kept in build/fuzz/corpus/, findings in build/fuzz/findings/.
# Exits non-zero when a target finds a crash, a leak, a hang or the build fails.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#       targets: message header_fields update_file smtp_reply uudecode base64 quoted_printable part_joiner
#                reply_files reply_kind imap_response imap_deflate imap_wait handled_uids gateway_request state_record page_text
#                sent_journal parts_pack authentication_results reply_screen redis_reply
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(message header_fields update_file smtp_reply uudecode base64 quoted_printable part_joiner
                               reply_files reply_kind imap_response imap_deflate imap_wait handled_uids gateway_request state_record page_text
                               sent_journal parts_pack authentication_results reply_screen redis_reply)
build=$root/build/fuzz

compiler=$(command -v clang++-14 || command -v clang++) || { echo "fuzz: clang++ is not installed" >&2; exit 2; }
source "$root/scripts/build-folders.sh"
forget_moved_build "$build" "$root/fuzz"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" >/dev/null &&
    cmake --build "$build" -j2 >/dev/null || { echo "fuzz: the build failed" >&2; exit 2; }

# The decoder reads in 16384-byte chunks: its inputs may be long enough to span a few.
# Header lookups and page text must stay linear: their inputs may be long enough to show it.
max_len() {
    case "$1" in
        message | update_file | part_joiner | reply_files | reply_kind | gateway_request | imap_response | imap_deflate | imap_wait) echo 40000 ;;
        header_fields | page_text | authentication_results | reply_screen) echo 1048576 ;;
        *) echo 4096 ;;
    esac
}

status=0
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    log=$build/$target.log
    mkdir -p "$corpus" "$findings"
    if "$build/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$findings/" -print_final_stats=1 \
        "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
        echo "fuzz $target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, nothing found"
    else
        status=1
        echo "fuzz $target: FOUND A FAULT (inputs in $findings, log $log)"
        grep -m5 -E 'ERROR|SUMMARY|Test unit written' "$log"
    fi
done
exit $status
