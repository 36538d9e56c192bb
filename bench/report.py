"""Reporting for bench/run: the Markdown report rebuilt from the stored rows."""

import re

from measure import ALL_LEVELS, CLIPS, FORMATS, LEVELS, SUBDIRS, WAVPACK_MODE, format_key


# ---------------------------------------------------------------- report

def fmt_s(x):
    return "%.2f" % x


def cpu_ratio(a, b):
    """a / b with three decimals; "-" when b rounds to no time at all (a tiny folder)."""
    return "%.3f" % (a / b) if b else "-"


# The goals the Goals table checks: CPU ratios at most, speed-ups at least,
# the size against the tool's at most this much larger (per cent).
GOALS = {
    "pack-x1": 0.80,
    "pack-x5": 0.75,
    "unpack": 0.90,
    "speedup-mt8": 5.0,
    "speedup-mt1": 5.0,
    "size_pct": 0.0,
}
GROUP_NAMES = {"cd": "16-bit music (cd)", "hires": "hi-res (hires)", "surround": "5.1 (surround)",
               "alsa": "16-bit test sounds (alsa)", CLIPS: "clips"}


def ok(r):
    return r is not None and "error" not in r


def goal_rows(results):
    """(what, value, goal, met) for each goal whose rows this report holds."""
    out = []
    main = results.get("main", {})
    for lv in (1, 5):
        p, w = main.get("wp2-x%d" % lv), main.get("wv-x%d" % lv)
        if ok(p) and ok(w) and w["pack"]["cpu"]:
            ratio = p["pack"]["cpu"] / w["pack"]["cpu"]
            g = GOALS["pack-x%d" % lv]
            out.append(("One core, x%d: pack CPU / `wavpack %s` CPU" % (lv, " ".join(WAVPACK_MODE[lv]) or "(default)"),
                        "%.3f" % ratio, "<= %.2f" % g, ratio <= g))
    for lv in LEVELS:
        p, w = main.get("wp2-x%d" % lv), main.get("wv-x%d" % lv)
        if ok(p) and ok(w) and w["extract"]["cpu"]:
            ratio = p["extract"]["cpu"] / w["extract"]["cpu"]
            out.append(("Unpack, x%d: 7z x CPU / wvunpack CPU" % lv, "%.3f" % ratio,
                        "<= %.2f" % GOALS["unpack"], ratio <= GOALS["unpack"]))
    unp = results.get("unpack", {})
    for name, packed in (("long1", 1), ("long", 8)):
        for lv in (1, 5):
            one = unp.get("unpack-%s-x%d-mt1" % (name, lv))
            many = [(int(k.rsplit("mt", 1)[1]), r) for k, r in unp.items()
                    if k.startswith("unpack-%s-x%d-mt" % (name, lv)) and not k.endswith("-mt1")]
            for n, r in sorted(many, key=lambda x: x[0]):
                if ok(one) and ok(r) and r["extract"]["wall"]:
                    packed_n = r.get("packed_threads", packed if name == "long1" else n)
                    sp = one["extract"]["wall"] / r["extract"]["wall"]
                    g = GOALS["speedup-mt1" if packed_n == 1 else "speedup-mt8"]
                    out.append(("%d-thread unpack speed-up, corpus x%d packed with -mmt=%d" % (n, lv, packed_n),
                                "%.2fx" % sp, ">= %.1fx" % g, sp >= g))
    grp = results.get("groups", {})
    for d in SUBDIRS + [CLIPS]:
        for lv in ALL_LEVELS:
            p, w = grp.get("grp-%s-x%d-wp2" % (d, lv)), grp.get("grp-%s-x%d-wv" % (d, lv))
            if ok(p) and ok(w) and w["size"]:
                pct = 100.0 * (p["size"] / w["size"] - 1)
                out.append(("Size, %s, x%d, vs the tool" % (GROUP_NAMES.get(d, d), lv), "%+.3f %%" % pct,
                            "<= %+.1f %%" % GOALS["size_pct"], pct <= GOALS["size_pct"]))
    fm = results.get("formats", {})
    for lv in ALL_LEVELS:
        ps = [fm.get(format_key(f, lv, "wp2")) for f in FORMATS]
        ws = [fm.get(format_key(f, lv, "wv")) for f in FORMATS]
        pairs = [(p, w) for p, w in zip(ps, ws) if ok(p) and ok(w)]
        if pairs:
            a, b = sum(p["size"] for p, _ in pairs), sum(w["size"] for _, w in pairs)
            pct = 100.0 * (a / b - 1)
            out.append(("Size, containers (%s), x%d, vs the tool" % (
                ", ".join(f for f, p, w in zip(FORMATS, ps, ws) if ok(p) and ok(w)), lv),
                "%+.3f %%" % pct, "<= %+.1f %%" % GOALS["size_pct"], pct <= GOALS["size_pct"]))
    return out


def render(results, meta, notes):
    L = []
    A = L.append
    A("# Quenvar benchmarks")
    A("")
    A("## Usage")
    A("")
    A("```")
    A("bench/make-corpus            # build the corpus (>= 150 MB) in ~/.cache/quenvar-bench (or $QUENVAR_BENCH_CACHE)")
    A("bench/make-corpus --short    # a few MB")
    A("bench/make-corpus --clips    # some 300 sounds of 1-5 s from Debian packages")
    A("bench/run                    # measure everything, rewrite bench/RESULTS.md (takes long: level 9)")
    A("bench/run --short            # the same on the short corpus, in seconds; report in the cache's work folder")
    A("bench/run --jobs 6 --runs 3 --sections main,memory,linear,threads --threads 8")
    A("bench/run --sections main --levels 0,1 --only 'wp2|wv' --runs 1 --rounds 12   # compared rows in turn")
    A("bench/run --codecs /tmp/build-bench/Codecs   # plug-in folder of a Release build")
    A("bench/run --sections clips,unpack --jobs 1   # the clips set; unpacking with -mmt=1 and -mmt=8")
    A("bench/run --sections groups --levels 0,1,2,3,4,5,6,7,8,9 --runs 1 --jobs 8   # sizes per folder and level")
    A("bench/profile                # callgrind shares at level 1 (plug-in / libwavpack / host)")
    A("bench/block-grid DIR         # the tool's sizes over block lengths x levels x folders of DIR")
    A("bench/make-corpus --hires-set   # eight hi-res excerpts (88.2, 96, 192 kHz), one folder each, for block-grid")
    A("```")
    A("")
    A("The WavPack2 rows pass `-mf=off`: 7-Zip 26.02 otherwise puts its own Delta filter in front of the "
      "first coder for WAV files, so WavPack2 would receive filtered bytes and refuse them (0x8007000D).")
    A("")
    A("Build the plug-in in Release mode first (`cmake -S . -B /tmp/build-bench -DCMAKE_BUILD_TYPE=Release && "
      "cmake --build /tmp/build-bench`). Every 7z command runs the system host `/usr/lib/p7zip/7z` from a "
      "private host folder whose `Codecs` links to the plug-in folder. Each figure is the lowest of the runs "
      "(CPU = user + sys of the process and its children, from `/usr/bin/time -v`; RSS = its maximum resident "
      "set size). Every extraction is compared with the corpus byte for byte (column \"ok\").")
    A("")
    A("## Conditions")
    A("")
    for k in ("date", "machine", "corpus", "clips", "runs", "jobs", "codecs", "versions"):
        if meta.get(k):
            A("- %s: %s" % (k, meta[k]))
    A("")
    goals = goal_rows(results)
    if goals:
        A("## Goals")
        A("")
        A("Each row from the rows of this report (one core unless it says -mmt; CPU = user + sys, best runs), "
          "against the wavpack tool at the matching mode (`%s`), wvunpack for unpacking. Speed-up: "
          "7z x with -mmt=1, wall time / with -mmt=8, wall time. Sizes: the folder packed alone (section "
          "groups; containers: section formats) / the tool's .wv files of the same folder." %
          "`, `".join("x%d: wavpack %s" % (lv, " ".join(WAVPACK_MODE[lv]) or "(default)") for lv in (1, 5)))
        A("")
        A("| Goal row | Value | Goal | Met |")
        A("|---|---:|---:|---|")
        for what, value, goal, met in goals:
            A("| %s | %s | %s | %s |" % (what, value, goal, "yes" if met else "**no**"))
        A("")
    main = results.get("main", {})
    if main:
        corpus_bytes = meta.get("corpus_bytes", 0)
        A("## Main table")
        A("")
        A("Sizes in bytes and as %% of the %d corpus bytes; times in seconds; RSS in MiB." % corpus_bytes)
        A("")
        A("| Row | Size | % | Pack CPU | Pack wall | Pack RSS | Test CPU | Test wall | Test RSS | Extract CPU | Extract wall | Extract RSS | ok | runs |")
        A("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|")
        order = []
        for lv in LEVELS + [2, 4, 6, 7, 8]:
            order += ["wp2-x%d" % lv, "wv-x%d" % lv, "wvb-x%d" % lv]
        order += ["flac-8", "lzma2-mx9", "lzma2-mx9-mfoff", "delta4-lzma2-mx9"]
        for key in order + sorted(k for k in main if k not in order):
            r = main.get(key)
            if not r:
                continue
            if "error" in r:
                A("| %s | failed: %s | | | | | | | | | | | | |" % (r.get("label", key), r["error"][:120].replace("|", "/")))
                continue
            A("| %s | %d | %.2f | %s | %s | %.1f | %s | %s | %.1f | %s | %s | %.1f | %s | %s |" % (
                r["label"] + (" (build %s)" % r["build"] if r.get("build") else ""), r["size"], 100.0 * r["size"] / corpus_bytes if corpus_bytes else 0,
                fmt_s(r["pack"]["cpu"]), fmt_s(r["pack"]["wall"]), r["pack"]["rss_mb"],
                fmt_s(r["test"]["cpu"]), fmt_s(r["test"]["wall"]), r["test"]["rss_mb"],
                fmt_s(r["extract"]["cpu"]), fmt_s(r["extract"]["wall"]), r["extract"]["rss_mb"],
                "yes" if r["verified"] else "NO", r.get("runs", meta.get("runs_n", ""))))
        A("")
        # targets
        rows = []
        for lv in LEVELS:
            p, w = main.get("wp2-x%d" % lv), main.get("wv-x%d" % lv)
            if not p or not w or "error" in p or "error" in w:
                continue
            wb = main.get("wvb-x%d" % lv)
            wb = wb if wb and "error" not in wb else None
            rows.append((lv, p["pack"]["cpu"] / w["pack"]["cpu"], p["test"]["cpu"] / w["test"]["cpu"],
                         p["extract"]["cpu"] / w["extract"]["cpu"], 100.0 * (p["size"] / w["size"] - 1),
                         p["pack"]["cpu"] / wb["pack"]["cpu"] if wb else None,
                         p["extract"]["cpu"] / wb["extract"]["cpu"] if wb else None,
                         100.0 * (p["size"] / wb["size"] - 1) if wb else None))
        if rows:
            A("## Targets: WavPack2 through 7z against the wavpack tool at the matching mode")
            A("")
            A("Targets: CPU ratio at most 1.05 for packing and unpacking; archive at most 0.3 % larger than the "
              ".wv total (\"Met\" checks the first five columns, against the tool's defaults).")
            A("")
            A("Ratios are 7z WavPack2 CPU / tool CPU (best runs). The last three columns compare with the tool "
              "given the plug-in's long blocks (`--blocksize=131072 --merge-blocks`), which makes the library "
              "do the same work wherever the plug-in packs in those blocks (at levels 0 to 3 it also ends each "
              "file's first block after 2048 frames; at levels 4 to 9 on rates above 64 kHz, and at 7 to 9 on "
              "files of two or more channels of at most 131072 frames, the library chooses the block length), "
              "so the ratio shows "
              "what the plug-in and the host add.")
            A("")
            A("| Level | Pack CPU ratio | Test CPU ratio (7z t / wvunpack -v) | Extract CPU ratio (7z x / wvunpack) | Size vs .wv | Met | Pack ratio, same blocks | Extract ratio, same blocks | Size vs same-block .wv |")
            A("|---:|---:|---:|---:|---:|---|---:|---:|---:|")
            for lv, pr, tr, er, sz, bpr, ber, bsz in rows:
                met = pr <= 1.05 and er <= 1.05 and tr <= 1.05 and sz <= 0.3
                A("| %d | %.3f | %.3f | %.3f | %+.3f %% | %s | %s | %s | %s |" % (
                    lv, pr, tr, er, sz, "yes" if met else "no",
                    "%.3f" % bpr if bpr else "-", "%.3f" % ber if ber else "-", "%+.3f %%" % bsz if bsz is not None else "-"))
            A("")
    thr = results.get("threads", {})
    if thr:
        A("## Threads")
        A("")
        A("| Row | Size | Pack CPU | Pack wall | Pack RSS | Wall speed-up vs -mmt=1 | Size vs -mmt=1 | Extract wall | ok |")
        A("|---|---:|---:|---:|---:|---:|---:|---:|---|")
        for key in sorted(thr):
            r = thr[key]
            if "error" in r:
                A("| %s | failed: %s | | | | | | | |" % (r.get("label", key), r["error"][:120]))
                continue
            base = thr.get(re.sub(r"-mt\d+$", "-mt1", key))
            sp = base["pack"]["wall"] / r["pack"]["wall"] if base and "error" not in base else 0
            sz = 100.0 * (r["size"] / base["size"] - 1) if base and "error" not in base else 0
            A("| %s | %d | %s | %s | %.1f | %.2fx | %+.3f %% | %s | %s |" % (
                r["label"], r["size"], fmt_s(r["pack"]["cpu"]), fmt_s(r["pack"]["wall"]), r["pack"]["rss_mb"],
                sp, sz, fmt_s(r["extract"]["wall"]), "yes" if r["verified"] else "NO"))
        A("")
        wv9, wv5 = main.get("wv-x9"), main.get("wv-x5")
        for lv, w in ((9, wv9), (5, wv5)):
            if w and "error" not in w:
                A("- `wavpack %s` (one thread, the tool has no thread option in 5.6.0): pack CPU %s s, wall %s s." % (
                    " ".join(WAVPACK_MODE[lv]), fmt_s(w["pack"]["cpu"]), fmt_s(w["pack"]["wall"])))
        A("")
    clips = results.get("clips", {})
    if clips:
        A("## Short clips")
        A("")
        A("The clips set (see Conditions), one solid block, against the wavpack tool at the matching mode "
          "(one process per folder, files one after another). Times in seconds.")
        A("")
        A("| Row | Size | Size vs tool | Pack CPU | Pack wall | Pack CPU vs tool | Wall speed-up vs -mmt=1 | Extract CPU | ok |")
        A("|---|---:|---:|---:|---:|---:|---:|---:|---|")
        for lv in (1, 5):
            w = clips.get("clips-wv-x%d" % lv)
            w = w if w and "error" not in w else None
            one = clips.get("clips-wp2-x%d-mt1" % lv)
            one = one if one and "error" not in one else None
            keys = sorted((k for k in clips if k.startswith("clips-wp2-x%d-mt" % lv)),
                          key=lambda k: int(k.rsplit("mt", 1)[1])) + ["clips-wv-x%d" % lv]
            for key in keys:
                r = clips.get(key)
                if not r:
                    continue
                if "error" in r:
                    A("| %s | failed: %s | | | | | | | |" % (r.get("label", key), r["error"][:120].replace("|", "/")))
                    continue
                tool = w and r is not w
                A("| %s | %d | %s | %s | %s | %s | %s | %s | %s |" % (
                    r["label"] + (" (build %s)" % r["build"] if r.get("build") else ""), r["size"],
                    "%+.3f %%" % (100.0 * (r["size"] / w["size"] - 1)) if tool else "-",
                    fmt_s(r["pack"]["cpu"]), fmt_s(r["pack"]["wall"]),
                    cpu_ratio(r["pack"]["cpu"], w["pack"]["cpu"]) if tool else "-",
                    "%.2fx" % (one["pack"]["wall"] / r["pack"]["wall"]) if one and key.startswith("clips-wp2") else "-",
                    fmt_s(r["extract"]["cpu"]), "yes" if r["verified"] else "NO"))
        A("")
    unp = results.get("unpack", {})
    if unp:
        A("## Unpacking with threads")
        A("")
        A("Archives packed with -mmt=8 (each long file cut into several WavPack streams; the clips one "
          "stream each), and the corpus at level 1 packed with -mmt=1 (one stream per file), then tested and "
          "extracted with -mmt=1 and -mmt=8. The tool rows are wvunpack "
          "(one thread) on the main table's .wv files of the same level.")
        A("")
        A("| Row | Archive | Test CPU | Test wall | Test speed-up | Extract CPU | Extract wall | Extract speed-up | Extract RSS | ok |")
        A("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
        for key in sorted(unp, key=lambda k: (k.rsplit("-mt", 1)[0], int(k.rsplit("mt", 1)[1]) if "-mt" in k else 0)):
            r = unp[key]
            if "error" in r:
                A("| %s | failed: %s | | | | | | | | |" % (r.get("label", key), r["error"][:120].replace("|", "/")))
                continue
            base = unp.get(re.sub(r"-mt\d+$", "-mt1", key))
            base = base if base and "error" not in base else None
            A("| %s | %d | %s | %s | %s | %s | %s | %s | %.1f | %s |" % (
                r["label"] + (" (build %s)" % r["build"] if r.get("build") else ""), r["size"],
                fmt_s(r["test"]["cpu"]), fmt_s(r["test"]["wall"]),
                "%.2fx" % (base["test"]["wall"] / r["test"]["wall"]) if base else "-",
                fmt_s(r["extract"]["cpu"]), fmt_s(r["extract"]["wall"]),
                "%.2fx" % (base["extract"]["wall"] / r["extract"]["wall"]) if base else "-",
                r["extract"]["rss_mb"], "yes" if r["verified"] else "NO"))
        for lv in (1, 5):
            w = main.get("wv-x%d" % lv)
            if w and "error" not in w:
                A("| wvunpack -v / wvunpack, corpus x%d (main table) | %d | %s | %s | - | %s | %s | - | %.1f | %s |" % (
                    lv, w["size"], fmt_s(w["test"]["cpu"]), fmt_s(w["test"]["wall"]), fmt_s(w["extract"]["cpu"]),
                    fmt_s(w["extract"]["wall"]), w["extract"]["rss_mb"], "yes" if w["verified"] else "NO"))
        A("")
    grp = results.get("groups", {})
    if grp:
        A("## Sizes per folder and level")
        A("")
        A("Each corpus folder and the clips packed alone with one thread, against the wavpack tool at the "
          "matching mode (its own block length, headers kept in the .wv). Sizes in bytes, CPU in seconds. "
          "The last column packs the folder again with more threads (long files cut into segments); "
          "\"ok\" covers both extractions.")
        A("")
        A("| Folder | Level | WavPack2 | Tool | Size vs tool | WavPack2 CPU | Tool CPU | CPU ratio | Size with threads vs one | ok |")
        A("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
        for d in SUBDIRS + [CLIPS]:
            for lv in range(10):
                p, w = grp.get("grp-%s-x%d-wp2" % (d, lv)), grp.get("grp-%s-x%d-wv" % (d, lv))
                if not p and not w:
                    continue
                bad = [r for r in (p, w) if r and "error" in r]
                if bad:
                    A("| %s | %d | failed: %s | | | | | | | |" % (d, lv, bad[0]["error"][:120].replace("|", "/")))
                    continue
                both = p and w
                mt = "-"
                if p and "size_mt" in p:
                    mt = "-mmt=%d: %+.3f %%" % (p["threads"], 100.0 * (p["size_mt"] / p["size"] - 1))
                A("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    d, lv, "%d" % p["size"] if p else "-", "%d" % w["size"] if w else "-",
                    "%+.3f %%" % (100.0 * (p["size"] / w["size"] - 1)) if both else "-",
                    fmt_s(p["pack"]["cpu"]) if p else "-", fmt_s(w["pack"]["cpu"]) if w else "-",
                    cpu_ratio(p["pack"]["cpu"], w["pack"]["cpu"]) if both else "-", mt,
                    ("yes" if p["verified"] else "NO") if p else "-"))
        A("")
    mem = results.get("memory", {})
    if mem:
        A("## Memory against file size")
        A("")
        A("One WAV file (16-bit 44.1 kHz stereo, concatenated tunes), packed alone. LZMA:d20 on stream 1 is part of the 7z figure.")
        A("")
        A("| Row | File bytes | Packed | Pack CPU | Pack wall | Pack RSS MiB | Extract CPU | Extract RSS MiB | ok |")
        A("|---|---:|---:|---:|---:|---:|---:|---:|---|")
        for key in sorted(mem, key=lambda k: (k.startswith("wv-"), mem[k].get("label", ""), mem[k].get("bytes", 0))):
            r = mem[key]
            if "error" in r:
                A("| %s | failed: %s | | | | | | | |" % (key, r["error"][:120]))
                continue
            A("| %s | %d | %d | %s | %s | %.1f | %s | %.1f | %s |" % (
                r["label"], r["bytes"], r["size"], fmt_s(r["pack"]["cpu"]), fmt_s(r["pack"]["wall"]),
                r["pack"]["rss_mb"], fmt_s(r["extract"]["cpu"]), r["extract"]["rss_mb"],
                "yes" if r["verified"] else "NO"))
        A("")
    fm = results.get("formats", {})
    if fm:
        A("## Other containers")
        A("")
        A("The `cd` and `hires` folders converted by sox (`sox IN.wav OUT.FMT`), at each level measured against "
          "the tool at the matching mode; the tool keeps each file's header in its .wv and restores the same "
          "container.")
        A("")
        A("| Row | Bytes | Packed | Size vs tool | Pack CPU | Pack CPU ratio | Extract CPU | Extract CPU ratio | ok |")
        A("|---|---:|---:|---:|---:|---:|---:|---:|---|")
        for fmt, lv in [(f, lv) for f in FORMATS for lv in ALL_LEVELS]:
            p, w = fm.get(format_key(fmt, lv, "wp2")), fm.get(format_key(fmt, lv, "wv"))
            for r, ref in ((p, w), (w, None)):
                if not r:
                    continue
                if "error" in r:
                    A("| %s | failed: %s | | | | | | | |" % (r.get("label"), r["error"][:120]))
                    continue
                good = ref and "error" not in ref
                A("| %s | %d | %d | %s | %s | %s | %s | %s | %s |" % (
                    r["label"], r["bytes"], r["size"],
                    "%+.3f %%" % (100.0 * (r["size"] / ref["size"] - 1)) if good else "-",
                    fmt_s(r["pack"]["cpu"]), "%.3f" % (r["pack"]["cpu"] / ref["pack"]["cpu"]) if good else "-",
                    fmt_s(r["extract"]["cpu"]),
                    "%.3f" % (r["extract"]["cpu"] / ref["extract"]["cpu"]) if good else "-",
                    "yes" if r["verified"] else "NO"))
        A("")
    lin = results.get("linear", {})
    if lin:
        A("## Time against amount of audio")
        A("")
        A("The short corpus repeated 1, 4 and 16 times (hard links, distinct names), one solid block, level 1.")
        A("")
        A("| Row | Bytes | Pack CPU | CPU per MB (ms) | Pack RSS MiB | Extract CPU | ok |")
        A("|---|---:|---:|---:|---:|---:|---|")
        for key in sorted(lin, key=lambda k: (k.startswith("wv-"), lin[k].get("factor", 0))):
            r = lin[key]
            if "error" in r:
                A("| %s | failed: %s | | | | | |" % (key, r["error"][:120]))
                continue
            A("| %s | %d | %s | %.2f | %.1f | %s | %s |" % (
                r["label"], r["bytes"], fmt_s(r["pack"]["cpu"]), 1000.0 * r["pack"]["cpu"] / (r["bytes"] / 1e6),
                r["pack"]["rss_mb"], fmt_s(r["extract"]["cpu"]) if "extract" in r else "-",
                ("yes" if r["verified"] else "NO") if "verified" in r else "-"))
        A("")
    if meta.get("profile"):
        A(meta["profile"].strip())
        A("")
    cmds = {}
    for sec in ("main", "threads", "clips", "unpack"):
        for key, r in results.get(sec, {}).items():
            if "commands" in r:
                cmds[key] = r
    if cmds:
        A("## Exact commands")
        A("")
        A("CORPUS is the corpus folder, CLIPS the clips set's (the clips rows' CORPUS); 7z is the private host folder's link to `/usr/lib/p7zip/7z` "
          "(the LZMA2 and Delta rows run `/usr/lib/p7zip/7z` itself).")
        A("")
        A("```")
        for key in sorted(cmds):
            r = cmds[key]
            A("# %s" % r["label"])
            for step in ("pack", "test", "extract"):
                c = r["commands"][step].replace(meta.get("clips_path", "\0"), "CLIPS").replace(
                    meta.get("corpus_path", "\0"), "CORPUS").replace(
                    meta.get("work_path", "\0"), "WORK")
                c = re.sub(r"WORK/host(-\d+)?/7z", "7z", c)
                A(c)
        A("```")
        A("")
    A("## Notes")
    A("")
    A(notes.strip() if notes.strip() else "(none yet)")
    A("")
    return "\n".join(L)
