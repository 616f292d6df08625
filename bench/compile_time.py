#!/usr/bin/env python3
"""How the compiler's time grows with a program's size: the plant programs of
scripts/generate_plant.py at 2 000 and 20 000 variables, each checked (`tavorin-plc check`) and
built (`tavorin-plc build`, the C++ compiler included) a few times; the medians and their ratio
go to --json. Linear growth is a ratio near 10; the goals are at most 12 for check and 15 for
the whole build.

    compile_time.py --binary build-bench/tavorin-plc --json out.json [--sizes 2000,20000]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "..", "scripts", "generate_plant.py")


def timed(cmd, cwd):
    began = time.monotonic()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.monotonic() - began


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--binary", required=True)
    p.add_argument("--json", required=True)
    p.add_argument("--sizes", default="2000,20000")
    p.add_argument("--check-runs", type=int, default=5)
    p.add_argument("--build-runs", type=int, default=2)
    args = p.parse_args()
    binary = os.path.abspath(args.binary)
    sizes = [int(s) for s in args.sizes.split(",")]
    result = {"sizes": sizes, "check_s": {}, "build_s": {}}
    with tempfile.TemporaryDirectory(prefix="tavorin_compile_") as work:
        for n in sizes:
            source = os.path.join(work, "plant%d.st" % n)
            subprocess.run([sys.executable, GENERATOR, "--variables", str(n), "-o", source],
                           check=True)
            checks = [timed([binary, "check", source], work) for _ in range(args.check_runs)]
            builds = []
            for i in range(args.build_runs):
                out = os.path.join(work, "out%d_%d" % (n, i))
                builds.append(timed([binary, "build", source, "-o", out], work))
            result["check_s"][str(n)] = statistics.median(checks)
            result["build_s"][str(n)] = statistics.median(builds)
            print("%6d variables: check %.3f s, build %.1f s" % (
                n, result["check_s"][str(n)], result["build_s"][str(n)]), flush=True)
    small, large = str(sizes[0]), str(sizes[-1])
    result["check_ratio"] = result["check_s"][large] / result["check_s"][small]
    result["build_ratio"] = result["build_s"][large] / result["build_s"][small]
    with open(args.json, "w") as f:
        json.dump(result, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
