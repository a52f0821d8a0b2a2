#!/usr/bin/python3
"""Makes 16 MiB of text-like data, runs the encoder benchmark on it and times
coreutils base64 (-w 76) and Python's quopri on the same data; prints the
times and our time as a ratio to the oracle's (below 1 is faster)."""
import quopri
import random
import subprocess
import sys
import time

SIZE = 16 * 1024 * 1024
RUNS = 5


def make_data(path):
    rng = random.Random(1)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(1, 10)))
             for _ in range(2000)]
    specials = [b"=", b"\t", b"\xe9", b"\xfc", b".", b"100%"]
    out = bytearray()
    while len(out) < SIZE:
        line = []
        for _ in range(rng.randint(0, 24)):
            line.append(rng.choice(specials) if rng.random() < 0.05 else rng.choice(words))
        out += b" ".join(line) + b"\r\n"
    data = bytes(out[:SIZE])
    with open(path, "wb") as f:
        f.write(data)
    return data


def best(run):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def main(bench, work):
    path = f"{work}/data.txt"
    data = make_data(path)
    ours = {}
    for line in subprocess.run([bench, path, str(RUNS)], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        label, seconds, _ = line.split()
        ours[label] = float(seconds)
    with open("/dev/null", "wb") as null:
        base64_time = best(lambda: subprocess.run(["base64", "-w", "76", path], stdout=null, check=True))
    quopri_time = best(lambda: quopri.encodestring(data))
    print(f"data: {len(data)} bytes of text, best of {RUNS} runs each")
    for label, oracle, theirs in (("base64", "coreutils base64 -w 76", base64_time),
                                  ("quoted-printable", "Python quopri", quopri_time)):
        print(f"{label:17} ours {ours[label] * 1000:8.1f} ms   {oracle:22} {theirs * 1000:8.1f} ms"
              f"   ratio {ours[label] / theirs:.2f}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
