# Sourced by the benchmark scripts: the repository root and the benchmark
# programs of build/bench, which the scripts never build themselves.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Prints the path of the benchmark program NAME, or says how to build it.
# QUILLO_BENCH_BUILD names another build folder of the bench preset.
bench_binary() {
    local bench=${QUILLO_BENCH_BUILD:-$root/build/bench}/bench/$1
    if [[ ! -x $bench ]]; then
        echo "no $bench: run cmake --preset bench && cmake --build --preset bench" >&2
        exit 1
    fi
    echo "$bench"
}
