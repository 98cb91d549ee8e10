"""Many pictures at once: one task per file, here or on a dask.distributed cluster.

    reports = qim.batch.convert(paths, to="png", out_dir="pngs")          # threads of this process
    with distributed.Client(distributed.LocalCluster()) as client:        # worker processes, one machine
        reports = qim.batch.convert(paths, to="png", out_dir="pngs", client=client)
    qim.batch.convert(paths, to="qim", client="tcp://scheduler:8786", fit=True)   # a cluster's scheduler

`to` is "png", "ppm" or "pcx" (QIM inputs, as `qim topng`, `toppm`, `topcx` convert them) or "qim"
(PNG, PPM/PGM/PBM and PCX inputs, as `qim frompng`, `fromppm`, `frompcx` do, with the options fit, fill,
quantize, dither and border). Each output is named after its input with the new extension, in `out_dir`
(which must be reachable by every worker under the same path) or beside the input. Like `qim`, a batch
goes on after a bad file, never leaves a half-written output (a temporary file, then a rename), and
replaces no existing file unless force=True. Two inputs that would make the same output (a/x.qim and
b/x.qim into one folder) are never both written: the second one's report says which input has it.

Every file gets a Report(input, output, error): error is None on success, else the message.

From a shell:  python3 -m qim.batch [--scheduler ADDRESS] --to png -o DIR FILES...
"""
import argparse
import collections
import concurrent.futures
import os
import sys
import tempfile

import qim

Report = collections.namedtuple("Report", ["input", "output", "error"])

TARGETS = ("png", "ppm", "pcx", "qim")


def output_name(path, to, out_dir=None):
    """Where the output of `path` goes: its stem with the new extension, in out_dir or beside it."""
    folder = os.path.dirname(path) if out_dir is None else os.fspath(out_dir)
    stem = os.path.splitext(os.path.basename(path))[0]
    return os.path.join(folder, stem + "." + to)


def _write_new(path, data, force):
    """`data` as the file `path`, whole or not at all: a temporary file in its folder, then a rename
    (force) or a link that fails where a file is already (the check and the step are one)."""
    folder = os.path.dirname(path) or "."
    fd, temporary = tempfile.mkstemp(prefix=".qim", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o666 & ~_umask())
        if force:
            os.replace(temporary, path)
        else:
            os.link(temporary, path)
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def convert_one(path, output, to, force=False, **options):
    """Converts one file; never raises: what went wrong is the report's error."""
    try:
        if to == "qim":
            data = qim.encode(*qim.load(path, **options))
        else:
            data = qim.export(*qim.read(path), format=to)
        if not force and os.path.lexists(output):
            return Report(path, output, f"{output}: exists (force=True replaces it)")
        _write_new(output, data, force)
        return Report(path, output, None)
    except FileExistsError:
        return Report(path, output, f"{output}: exists (force=True replaces it)")
    except qim.Error as e:
        return Report(path, output, str(e))
    except OSError as e:
        return Report(path, output, f"{e.filename or output}: {e.strerror or e}")
    except Exception as e:  # a worker reports, whatever happened; the batch goes on
        return Report(path, output, f"{type(e).__name__}: {e}")


def _plan(paths, to, out_dir):
    """The output of each input, and the reports of inputs that may not be converted: a second input
    for one output, or an output that is its own input."""
    planned, refused, claimed = [], {}, {}
    for path in paths:
        path = os.fspath(path)
        output = output_name(path, to, out_dir)
        key = os.path.normcase(os.path.abspath(output))
        if key == os.path.normcase(os.path.abspath(path)):
            refused[len(planned)] = Report(path, output, f"{output}: is its input")
        elif key in claimed:
            refused[len(planned)] = Report(path, output, f"{output}: is the output of {claimed[key]} too")
        else:
            claimed[key] = path
        planned.append((path, output))
    return planned, refused


def convert(paths, to="png", out_dir=None, client=None, force=False, **options):
    """Converts every file of `paths` into `to`; returns one Report per input, in their order.

    client: None runs the tasks on threads of this process; a dask.distributed Client runs them on its
    cluster's workers (a LocalCluster's processes, or a scheduler's machines); a string is a scheduler's
    address to connect to for this batch."""
    if to not in TARGETS:
        raise qim.Error(f"unknown target {to!r} (png, ppm, pcx or qim)")
    if to != "qim" and options:
        raise qim.Error(f"options {sorted(options)} are for to='qim' only")
    if to == "qim":
        qim._options(**options)  # a bad option fails the batch before any task
    if out_dir is not None:
        os.makedirs(out_dir, exist_ok=True)
    planned, refused = _plan(paths, to, out_dir)
    work = [(i, p, o) for i, (p, o) in enumerate(planned) if i not in refused]
    reports = dict(refused)
    if client is None:
        workers = min(len(work), os.cpu_count() or 1) or 1
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            done = pool.map(lambda w: convert_one(w[1], w[2], to, force, **options), work)
            reports.update((w[0], r) for w, r in zip(work, done))
    else:
        own = None
        if isinstance(client, str):
            import distributed
            client = own = distributed.Client(client)
        try:
            # One task per file; pure=False, as a task writes a file: never merged with another.
            futures = [client.submit(convert_one, p, o, to, force, pure=False, **options) for _, p, o in work]
            reports.update((w[0], r) for w, r in zip(work, client.gather(futures)))
        finally:
            if own is not None:
                own.close()
    return [reports[i] for i in range(len(planned))]


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m qim.batch",
        description="Convert QIM pictures to PNG, PPM or PCX, or pictures to QIM, one task a file, on "
                    "this machine or a dask.distributed cluster.")
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("--to", choices=TARGETS, default="png", help="the outputs' format (default: png)")
    parser.add_argument("-o", "--output", metavar="DIR", help="folder of the outputs (default: beside each input)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a dask scheduler's address (tcp://HOST:8786); without it, threads of this process")
    parser.add_argument("-f", "--force", action="store_true", help="replace existing outputs")
    parser.add_argument("-v", "--verbose", action="store_true", help="name each output on standard error")
    geometry = parser.add_mutually_exclusive_group()
    geometry.add_argument("--fit", action="store_true", help="--to qim: scale inside 640x480 on the border")
    geometry.add_argument("--fill", action="store_true", help="--to qim: scale to cover 640x480")
    parser.add_argument("--quantize", action="store_true", help="--to qim: reduce 640x480 to 16 colours")
    parser.add_argument("--no-dither", action="store_true", help="--to qim: the nearest colour, no dithering")
    parser.add_argument("--border", metavar="RRGGBB", help="--to qim with --fit: the border colour")
    args = parser.parse_args(argv)
    options = {}
    if args.to == "qim":
        options = {"fit": args.fit, "fill": args.fill, "quantize": args.quantize, "dither": not args.no_dither}
        if args.border is not None:
            options["border"] = args.border
    elif args.fit or args.fill or args.quantize or args.no_dither or args.border:
        parser.error("--fit, --fill, --quantize, --no-dither and --border are for --to qim")
    try:
        reports = convert(args.files, to=args.to, out_dir=args.output, client=args.scheduler, force=args.force,
                          **options)
    except qim.Error as e:
        parser.error(str(e))
    failed = 0
    for r in reports:
        if r.error is not None:
            failed += 1
            print(f"qim: {r.input}: {r.error}", file=sys.stderr)
        elif args.verbose:
            print(f"qim: {r.input} -> {r.output}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    # The tasks must be qim.batch's functions, which every worker imports, not this script's copies.
    from qim.batch import main as batch_main

    sys.exit(batch_main())
