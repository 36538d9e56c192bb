"""Measuring for bench/run: the corpus layout, the private host, timed runs of
a command (the best of several), and the rows of each section (Bench), each row
a dict of figures that bench/run stores in its results files."""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
HOST_FOLDER_TOOL = os.path.join(REPO, "tools", "quenvar-host-folder")
LEVELS = [0, 1, 3, 5, 9]
WAVPACK_MODE = {0: ["-f"], 1: [], 2: ["-h"], 3: ["-hh"], 4: ["-hhx1"], 5: ["-hhx2"],
                6: ["-hhx3"], 7: ["-hhx4"], 8: ["-hhx5"], 9: ["-hhx6"]}
SUBDIRS = ["cd", "hires", "surround", "alsa"]
# The short sounds from bench/make-corpus --clips (CLIPS/CLIPS in the cache).
CLIPS = "clips"
ALL_LEVELS = list(range(10))
SAME_BLOCKS = ["--blocksize=131072", "--merge-blocks"]
FORMATS = ["aiff", "aifc", "w64", "caf"]

lock = threading.Lock()


def format_key(fmt, lv, kind):
    """The row of a container format at a level (level 1 keeps the key it had before the levels)."""
    return "fmt-%s-%s" % (fmt, kind) if lv == 1 else "fmt-%s-x%d-%s" % (fmt, lv, kind)


def log(msg):
    with lock:
        print(msg, file=sys.stderr, flush=True)


def sh_join(argv):
    return " ".join(shlex.quote(a) for a in argv)



# ---------------------------------------------------------------- measuring

def timed(argv, cwd=None):
    """Run argv under /usr/bin/time -v; return dict(cpu, user, sys, wall, rss_mb)."""
    fd, tfile = tempfile.mkstemp(prefix="h8time.")
    os.close(fd)
    try:
        p = subprocess.run(["/usr/bin/time", "-v", "-o", tfile] + argv, cwd=cwd,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        text = open(tfile).read()
    finally:
        os.unlink(tfile)
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (sh_join(argv), p.returncode,
                                                   p.stderr.decode(errors="replace")[-800:]))

    def field(name):
        m = re.search(re.escape(name) + r":\s*(\S+)", text)
        if not m:
            raise RuntimeError("no '%s' in time output" % name)
        return m.group(1)

    wall = field("Elapsed (wall clock) time (h:mm:ss or m:ss)")
    secs = 0.0
    for part in wall.split(":"):
        secs = secs * 60 + float(part)
    user = float(field("User time (seconds)"))
    sys_ = float(field("System time (seconds)"))
    return {"user": user, "sys": sys_, "cpu": user + sys_, "wall": secs,
            "rss_mb": int(field("Maximum resident set size (kbytes)")) / 1024.0}


def best(samples):
    return {k: min(s[k] for s in samples) for k in samples[0]}


def merge_rounds(old, new):
    """One row measured again: each timing is the better of both, runs add up."""
    merged = dict(new)
    for k, v in new.items():
        o = old.get(k)
        if isinstance(v, dict) and isinstance(o, dict) and v and all(
                isinstance(x, (int, float)) for x in list(v.values()) + list(o.values())):
            merged[k] = {f: min(v[f], o[f]) if f in o else v[f] for f in v}
        elif k == "runs" and isinstance(v, int) and isinstance(o, int):
            merged[k] = v + o
        elif k == "verified":
            merged[k] = bool(v) and bool(o)
    return merged


def measure(argv, runs, before=None, cwd=None):
    samples = []
    for _ in range(runs):
        if before:
            before()
        samples.append(timed(argv, cwd=cwd))
    return best(samples)


def rm(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def fresh_dir(path):
    rm(path)
    os.makedirs(path)


def tree_size(path, suffix=None):
    total = 0
    for root, _, files in os.walk(path):
        for f in files:
            if suffix is None or f.endswith(suffix):
                total += os.path.getsize(os.path.join(root, f))
    return total


def same_tree(a, b, subdirs):
    for d in subdirs:
        p = subprocess.run(["diff", "-rq", os.path.join(a, d), os.path.join(b, d)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            log("  differs: " + p.stdout.decode(errors="replace")[:400])
            return False
    return True


def wav_files(corpus, subdir):
    """The WAV and AIFF files of a corpus folder."""
    d = os.path.join(corpus, subdir)
    return sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith((".wav", ".aiff")))


def loop_cmd(steps):
    """One shell command running several tool invocations in turn (timed as one)."""
    return ["sh", "-ec", " && ".join(sh_join(s) for s in steps)]

# ---------------------------------------------------------------- the host

# What the plug-in is built from, relative to the repository.
PLUGIN_SOURCES = ["boundary", "framework", "params", "wavpack", "codecs", "platform", "CMakeLists.txt", "cmake"]


def plugin_revision(codecs):
    """The commit the plug-in in codecs was built from: CODECS.REVISION when it is not older than
    Quenvar.so, else the HEAD of the build's source tree (CMakeCache.txt beside codecs), marked
    "+uncommitted" when the plug-in's sources there have changes; "?" when neither tells."""
    rev_file, so = codecs + ".REVISION", os.path.join(codecs, "Quenvar.so")
    if os.path.isfile(rev_file) and (not os.path.isfile(so) or os.path.getmtime(rev_file) >= os.path.getmtime(so)):
        return open(rev_file).read().strip()
    cache = os.path.join(os.path.dirname(os.path.abspath(codecs)), "CMakeCache.txt")
    src = None
    if os.path.isfile(cache):
        for line in open(cache, errors="replace"):
            if line.startswith("CMAKE_HOME_DIRECTORY:INTERNAL="):
                src = line.split("=", 1)[1].strip()
    if not src:
        return "?"
    git = ["git", "-C", src]
    head = subprocess.run(git + ["rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    if head.returncode != 0:
        return "?"
    changed = subprocess.run(git + ["status", "--porcelain", "--untracked-files=no", "--"] + PLUGIN_SOURCES,
                             capture_output=True, text=True)
    return head.stdout.strip() + ("+uncommitted" if changed.stdout.strip() else "")


def host_program_dir():
    """The folder of the system's host program (7z and 7z.so)."""
    p = subprocess.run([HOST_FOLDER_TOOL, "--host"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit(p.stderr.decode(errors="replace").strip())
    return p.stdout.decode().strip()


def private_host(codecs, folder):
    """A fresh private host folder (folder) whose Codecs links to codecs; returns its 7z."""
    rm(folder)
    p = subprocess.run([HOST_FOLDER_TOOL, codecs, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit(p.stderr.decode(errors="replace").strip())
    return os.path.join(p.stdout.decode().strip(), "7z")


# ---------------------------------------------------------------- the rows

class Bench:
    def test_and_extract(self, r, key, test, extract, corpus, out, subdirs, fresh):
        """Measures test and extract into r, compares the extraction with corpus, removes it."""
        log("[%s] test" % key)
        r["test"] = measure(test, self.runs)
        log("[%s] extract" % key)
        r["extract"] = measure(extract, self.runs, before=lambda: fresh(out))
        r["verified"] = same_tree(corpus, out, subdirs)
        rm(out)

    def __init__(self, args):
        self.args = args
        self.corpus = args.corpus
        self.work = args.work
        self.runs = args.runs
        self.host = os.path.join(self.work, "host-%d" % os.getpid())
        self.seven = os.path.join(self.host, "7z")
        self.subdirs = [d for d in SUBDIRS if os.path.isdir(os.path.join(self.corpus, d))]
        self.corpus_bytes = sum(tree_size(os.path.join(self.corpus, d)) for d in self.subdirs)
        self.commands = {}
        self.packed = set()
        self.pack_lock = threading.Lock()

    def setup_host(self):
        self.seven = private_host(self.args.codecs, self.host)

    def plugin_works(self):
        """Pack and restore one short file; returns None or the reason it failed."""
        if not os.path.isfile(os.path.join(self.args.codecs, "Quenvar.so")):
            return "no Quenvar.so in %s" % self.args.codecs
        d = os.path.join(self.work, "probe-%d" % os.getpid())
        fresh_dir(d)
        src = wav_files(self.corpus, self.subdirs[-1])[0]
        arc = os.path.join(d, "p.7z")
        p = subprocess.run([self.seven, "a", "-bd", "-m0=WavPack2:x1", "-m1=LZMA:d20", "-mb0s1:1",
                            "-mf=off", "-mmt=1", arc, src], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            return "7z a failed: " + p.stdout.decode(errors="replace").strip().splitlines()[-1]
        p = subprocess.run([self.seven, "x", "-bd", "-y", "-o" + os.path.join(d, "x"), arc],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            return "7z x failed: " + p.stdout.decode(errors="replace").strip().splitlines()[-1]
        with open(src, "rb") as a, open(os.path.join(d, "x", os.path.basename(src)), "rb") as b:
            if a.read() != b.read():
                return "round trip differs"
        rm(d)
        return None

    # one 7z row: pack, test, extract
    def row_7z(self, key, label, methods, seven=None, threads=None, corpus=None, subdirs=None):
        seven = seven or self.seven
        corpus = corpus or self.corpus
        subdirs = subdirs or self.subdirs
        arc = os.path.join(self.work, key + ".7z")
        out = os.path.join(self.work, key + ".x")
        mmt = "-mmt=%d" % (threads or 1)
        pack = [seven, "a", "-bd", "-bso0", "-bsp0"] + methods + [mmt, arc] + subdirs
        test = [seven, "t", "-bd", "-bso0", "-bsp0", mmt, arc]
        extract = [seven, "x", "-bd", "-bso0", "-bsp0", "-y", mmt, "-o" + out, arc]
        log("[%s] pack" % key)
        r = {"label": label, "runs": self.runs}
        r["pack"] = measure(pack, self.runs, before=lambda: rm(arc), cwd=corpus)
        r["size"] = os.path.getsize(arc)
        self.test_and_extract(r, key, test, extract, corpus, out, subdirs, fresh_dir)
        r["commands"] = {"pack": "cd CORPUS && " + sh_join(pack), "test": sh_join(test),
                         "extract": sh_join(extract)}
        return r

    def row_wavpack(self, key, label, mode, corpus=None, subdirs=None):
        corpus = corpus or self.corpus
        subdirs = subdirs or self.subdirs
        wv = os.path.join(self.work, key + ".wv")
        out = os.path.join(self.work, key + ".x")
        pack = loop_cmd([["wavpack", "-q", "-y"] + mode + wav_files(corpus, d)
                         + ["-o", os.path.join(wv, d) + "/"] for d in subdirs])
        test = ["sh", "-ec", " && ".join("wvunpack -q -v %s/*.wv" % shlex.quote(os.path.join(wv, d))
                                         for d in subdirs)]
        extract = ["sh", "-ec", " && ".join(
            "wvunpack -q -y %s/*.wv -o %s/" % (shlex.quote(os.path.join(wv, d)),
                                               shlex.quote(os.path.join(out, d)))
            for d in subdirs)]

        return self.row_folders(key, label, wv, ".wv", pack, test, extract, {
            "pack": "wavpack -q -y %sDIR/*.wav -o OUT/DIR/   (for DIR in %s)" % ("".join(m + " " for m in mode), " ".join(subdirs)),
            "test": "wvunpack -q -v OUT/DIR/*.wv",
            "extract": "wvunpack -q -y OUT/DIR/*.wv -o X/DIR/"}, corpus, subdirs)

    def row_flac(self, key, label):
        fl = os.path.join(self.work, key + ".flac")
        out = os.path.join(self.work, key + ".x")
        # flac names its output after the input path, so run it inside each folder.
        pack = ["sh", "-ec", " && ".join(
            "cd %s && flac -8 -s -f --keep-foreign-metadata --output-prefix=%s/ *.wav" % (
                shlex.quote(os.path.join(self.corpus, d)), shlex.quote(os.path.join(fl, d)))
            for d in self.subdirs)]
        test = ["sh", "-ec", " && ".join("flac -t -s %s/*.flac" % shlex.quote(os.path.join(fl, d))
                                         for d in self.subdirs)]
        extract = ["sh", "-ec", " && ".join(
            "cd %s && flac -d -s -f --keep-foreign-metadata --output-prefix=%s/ *.flac" % (
                shlex.quote(os.path.join(fl, d)), shlex.quote(os.path.join(out, d)))
            for d in self.subdirs)]

        return self.row_folders(key, label, fl, ".flac", pack, test, extract, {
            "pack": "cd CORPUS/DIR && flac -8 -s -f --keep-foreign-metadata --output-prefix=OUT/DIR/ *.wav",
            "test": "flac -t -s OUT/DIR/*.flac",
            "extract": "cd OUT/DIR && flac -d -s -f --keep-foreign-metadata --output-prefix=X/DIR/ *.flac"})

    # one row of a tool that packs each corpus folder DIR into packed/DIR (files
    # ending in suffix) and extracts into KEY.x/DIR: pack, test, extract
    def row_folders(self, key, label, packed, suffix, pack, test, extract, commands, corpus=None, subdirs=None):
        corpus = corpus or self.corpus
        subdirs = subdirs or self.subdirs
        out = os.path.join(self.work, key + ".x")

        def fresh_folders(top):
            fresh_dir(top)
            for d in subdirs:
                os.makedirs(os.path.join(top, d))

        log("[%s] pack" % key)
        r = {"label": label, "runs": self.runs}
        r["pack"] = measure(pack, self.runs, before=lambda: fresh_folders(packed))
        r["size"] = tree_size(packed, suffix)
        self.test_and_extract(r, key, test, extract, corpus, out, subdirs, fresh_folders)
        r["commands"] = commands
        return r

    # ------------------------------------------------------------ sections

    def main_tasks(self, plugin_ok):
        tasks = []
        for lv in self.args.levels:
            if plugin_ok:
                tasks.append(("wp2-x%d" % lv, lambda lv=lv: self.row_7z(
                    "wp2-x%d" % lv, "7z WavPack2 x%d" % lv,
                    ["-m0=WavPack2:x%d" % lv, "-m1=LZMA:d20", "-mb0s1:1", "-mf=off"])))
            tasks.append(("wv-x%d" % lv, lambda lv=lv: self.row_wavpack(
                "wv-x%d" % lv, "wavpack %s / wvunpack" % (" ".join(WAVPACK_MODE[lv]) or "(default)"),
                WAVPACK_MODE[lv])))
            # the plug-in's long blocks (131072 frames, merged blocks): where it packs in
            # them, the same library work, so the difference is what the plug-in and host add
            tasks.append(("wvb-x%d" % lv, lambda lv=lv: self.row_wavpack(
                "wvb-x%d" % lv, "wavpack %s / wvunpack" % " ".join(WAVPACK_MODE[lv] + SAME_BLOCKS),
                WAVPACK_MODE[lv] + SAME_BLOCKS)))
        sys7z = os.path.join(host_program_dir(), "7z")
        tasks.append(("flac-8", lambda: self.row_flac("flac-8", "flac -8")))
        # This host adds a Delta filter of its own choice to WAV files unless -mf=off.
        tasks.append(("lzma2-mx9", lambda: self.row_7z("lzma2-mx9", "7z LZMA2 -mx9 (host's automatic audio filter)",
                                                      ["-m0=LZMA2", "-mx9"], seven=sys7z)))
        tasks.append(("lzma2-mx9-mfoff", lambda: self.row_7z("lzma2-mx9-mfoff", "7z LZMA2 -mx9 -mf=off",
                                                            ["-m0=LZMA2", "-mx9", "-mf=off"], seven=sys7z)))
        tasks.append(("delta4-lzma2-mx9", lambda: self.row_7z(
            "delta4-lzma2-mx9", "7z Delta:4 + LZMA2 -mx9", ["-mf=Delta:4", "-m0=LZMA2", "-mx9"],
            seven=sys7z)))
        # slowest first, so that --jobs keeps every worker busy
        order = {"wp2-x9": 0, "wv-x9": 0, "wvb-x9": 0, "wp2-x5": 1, "wv-x5": 1, "wvb-x5": 1}
        tasks.sort(key=lambda t: order.get(t[0], 2))
        return tasks

    def thread_tasks(self):
        tasks = []
        for lv in [l for l in (9, 5) if l in self.args.levels]:
            for n in (1, self.args.threads):
                key = "wp2-x%d-mt%d" % (lv, n)
                tasks.append((key, lambda lv=lv, n=n, key=key: self.row_7z(
                    key, "7z WavPack2 x%d -mmt=%d" % (lv, n),
                    ["-m0=WavPack2:x%d" % lv, "-m1=LZMA:d20", "-mb0s1:1", "-mf=off"], threads=n)))
        return tasks

    def clips_corpus(self):
        """The clips set's corpus folder (bench/make-corpus --clips, same cache)."""
        subprocess.check_call([os.path.join(HERE, "make-corpus"), "--clips", "--cache", self.args.cache])
        return os.path.join(self.args.cache, CLIPS)

    def clips_tasks(self, plugin_ok):
        """The clips at levels 1 and 5: WavPack2 with one thread and with --threads, the tool."""
        clips = self.clips_corpus()
        tasks = []
        for lv in (1, 5):
            if plugin_ok:
                for n in (1, self.args.threads):
                    key = "clips-wp2-x%d-mt%d" % (lv, n)
                    tasks.append((key, lambda lv=lv, n=n, key=key: self.row_7z(
                        key, "7z WavPack2 x%d -mmt=%d" % (lv, n),
                        ["-m0=WavPack2:x%d" % lv, "-m1=LZMA:d20", "-mb0s1:1", "-mf=off"], threads=n,
                        corpus=clips, subdirs=[CLIPS])))
            key = "clips-wv-x%d" % lv
            tasks.append((key, lambda lv=lv, key=key: self.row_wavpack(
                key, "wavpack %s / wvunpack" % (" ".join(WAVPACK_MODE[lv]) or "(default)"), WAVPACK_MODE[lv],
                corpus=clips, subdirs=[CLIPS])))
        return tasks

    def unpack_tasks(self):
        """7z t and 7z x with -mmt=1 and -mmt=--threads of archives packed with -mmt=--threads:
        the corpus (long files, cut into several streams each) at levels 1 and 5, and the clips
        (many files of one stream each) at level 1."""
        tasks = []
        clips = self.clips_corpus()
        # "long1": the corpus at level 1 packed with one thread (one stream per file).
        for name, lv, corpus, subdirs in (("long", 1, self.corpus, self.subdirs), ("long", 5, self.corpus, self.subdirs),
                                          ("long1", 1, self.corpus, self.subdirs), ("clips", 1, clips, [CLIPS])):
            for n in (1, self.args.threads):
                key = "unpack-%s-x%d-mt%d" % (name, lv, n)
                tasks.append((key, lambda name=name, lv=lv, n=n, key=key, corpus=corpus, subdirs=subdirs:
                              self.row_unpack(key, name, lv, n, corpus, subdirs)))
        return tasks

    def row_unpack(self, key, name, lv, threads, corpus, subdirs):
        arc = os.path.join(self.work, "unpack-%s-x%d.7z" % (name, lv))
        out = os.path.join(self.work, key + ".x")
        packed_with = 1 if name == "long1" else self.args.threads
        mmt = "-mmt=%d" % packed_with
        pack = [self.seven, "a", "-bd", "-bso0", "-bsp0", "-m0=WavPack2:x%d" % lv, "-m1=LZMA:d20", "-mb0s1:1",
                "-mf=off", mmt, arc] + subdirs
        with self.pack_lock:  # the rows of an archive share it, packed once per run by this build
            if arc not in self.packed:
                log("[%s] pack" % key)
                rm(arc)
                subprocess.check_call(pack, cwd=corpus, stdout=subprocess.DEVNULL)
                self.packed.add(arc)
        test = [self.seven, "t", "-bd", "-bso0", "-bsp0", "-mmt=%d" % threads, arc]
        extract = [self.seven, "x", "-bd", "-bso0", "-bsp0", "-y", "-mmt=%d" % threads, "-o" + out, arc]
        r = {"label": "7z t / 7z x -mmt=%d, %s files x%d packed with %s" % (threads, "long" if name == "long1" else name, lv, mmt),
             "threads": threads, "packed_threads": packed_with, "bytes": sum(tree_size(os.path.join(corpus, d)) for d in subdirs),
             "size": os.path.getsize(arc), "runs": self.runs}
        self.test_and_extract(r, key, test, extract, corpus, out, subdirs, fresh_dir)
        r["commands"] = {"pack": "cd CORPUS && " + sh_join(pack), "test": sh_join(test), "extract": sh_join(extract)}
        return r

    def group_tasks(self, plugin_ok):
        """Each corpus folder and the clips alone, at every level of --levels: WavPack2 with one
        thread against the tool at the matching mode."""
        clips = self.clips_corpus()
        tasks = []
        for lv in sorted(self.args.levels, reverse=True):  # slowest first
            for corpus, d in [(self.corpus, d) for d in self.subdirs] + [(clips, CLIPS)]:
                if plugin_ok:
                    key = "grp-%s-x%d-wp2" % (d, lv)
                    tasks.append((key, lambda lv=lv, d=d, corpus=corpus, key=key: self.row_group_7z(key, d, lv, corpus)))
                key = "grp-%s-x%d-wv" % (d, lv)
                tasks.append((key, lambda lv=lv, d=d, corpus=corpus, key=key: self.row_group_wavpack(key, d, lv, corpus)))
        return tasks

    def row_group_7z(self, key, d, lv, corpus):
        arc = os.path.join(self.work, key + ".7z")
        out = os.path.join(self.work, key + ".x")

        def pack_cmd(n):
            return [self.seven, "a", "-bd", "-bso0", "-bsp0", "-m0=WavPack2:x%d" % lv, "-m1=LZMA:d20", "-mb0s1:1",
                    "-mf=off", "-mmt=%d" % n, arc, d]

        def extract_cmd(n):
            return [self.seven, "x", "-bd", "-bso0", "-bsp0", "-y", "-mmt=%d" % n, "-o" + out, arc]
        pack, extract = pack_cmd(1), extract_cmd(1)
        log("[%s] pack" % key)
        r = {"label": "7z WavPack2 x%d" % lv, "group": d, "level": lv, "bytes": tree_size(os.path.join(corpus, d))}
        r["pack"] = measure(pack, self.runs, before=lambda: rm(arc), cwd=corpus)
        r["size"] = os.path.getsize(arc)
        extract_run = measure(extract, 1, before=lambda: fresh_dir(out))
        r["extract"] = extract_run
        r["verified"] = same_tree(corpus, out, [d])
        rm(out)
        rm(arc)
        # The same folder with --threads threads (long files cut into segments): its size, and
        # its extraction (with as many threads) compared too.
        n = self.args.threads
        if n > 1:
            log("[%s] pack -mmt=%d" % (key, n))
            measure(pack_cmd(n), 1, before=lambda: rm(arc), cwd=corpus)
            r["threads"] = n
            r["size_mt"] = os.path.getsize(arc)
            measure(extract_cmd(n), 1, before=lambda: fresh_dir(out))
            r["verified"] = r["verified"] and same_tree(corpus, out, [d])
            rm(out)
            rm(arc)
        return r

    def row_group_wavpack(self, key, d, lv, corpus):
        wv = os.path.join(self.work, key + ".wv")
        pack = ["wavpack", "-q", "-y"] + WAVPACK_MODE[lv] + wav_files(corpus, d) + ["-o", wv + "/"]
        log("[%s] pack" % key)
        r = {"label": "wavpack %s" % (" ".join(WAVPACK_MODE[lv]) or "(default)"), "group": d, "level": lv,
             "bytes": tree_size(os.path.join(corpus, d))}
        r["pack"] = measure(pack, self.runs, before=lambda: fresh_dir(wv))
        r["size"] = tree_size(wv, ".wv")
        rm(wv)
        return r

    def make_big(self, path, nbytes):
        """One long 16-bit 44.1 kHz stereo WAV of about nbytes, from the rendered tunes."""
        if os.path.isfile(path) and abs(os.path.getsize(path) - nbytes) < nbytes // 50 + 200000:
            return
        render = os.path.join(self.args.cache, "render")
        tunes = sorted(os.path.join(render, f) for f in os.listdir(render) if f.endswith(".wav"))
        seconds = nbytes / 176400.0
        # concatenate tunes (repeating the list as needed), then trim to length
        total, chosen = 0.0, []
        while total < seconds:
            for t in tunes:
                chosen.append(t)
                total += float(subprocess.check_output(["soxi", "-D", t], stderr=subprocess.DEVNULL))
                if total >= seconds:
                    break
        subprocess.check_call(["sox", "-V1", "-q"] + chosen + ["-b", "16", path, "trim", "0",
                                                               "%.3f" % seconds, "gain", "-n", "-1"])

    def memory_tasks(self, plugin_ok, level=1, threads=1):
        if level == 1:
            small, large = (1_000_000, 20_000_000) if self.args.short else (10_000_000, 1_000_000_000)
        else:  # level 9 packs about 0.5 MB/s: a 100 MB file shows the trend in minutes
            small, large = (1_000_000, 5_000_000) if self.args.short else (10_000_000, 100_000_000)
        tasks = []
        for n in (small, large):
            name = "%dMB" % (n // 1_000_000)
            path = os.path.join(self.work, "mem-%s" % name, "long.wav")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            self.make_big(path, n)
            for lv in (level,):
                key = "mem-%s-x%d" % (name, lv) + ("-mt%d" % threads if threads > 1 else "")
                if plugin_ok:
                    tasks.append((key, lambda path=path, key=key, lv=lv, n=n: self.row_single(
                        key, path, lv, n, threads)))
                if threads == 1:
                    tasks.append(("wv-" + key, lambda path=path, key="wv-" + key, lv=lv, n=n:
                                  self.row_single_wavpack(key, path, lv, n)))
        return tasks

    def row_single(self, key, path, lv, n, threads=1):
        arc = os.path.join(self.work, key + ".7z")
        out = os.path.join(self.work, key + ".x")
        pack = [self.seven, "a", "-bd", "-bso0", "-bsp0", "-m0=WavPack2:x%d" % lv, "-m1=LZMA:d20",
                "-mb0s1:1", "-mf=off", "-mmt=%d" % threads, arc, os.path.basename(path)]
        extract = [self.seven, "x", "-bd", "-bso0", "-bsp0", "-y", "-mmt=1", "-o" + out, arc]
        runs = 1 if n >= 500_000_000 else self.runs
        log("[%s] pack" % key)
        r = {"label": "7z WavPack2 x%d" % lv + (" -mmt=%d" % threads if threads > 1 else ""),
             "bytes": os.path.getsize(path)}
        r["pack"] = measure(pack, runs, before=lambda: rm(arc), cwd=os.path.dirname(path))
        r["size"] = os.path.getsize(arc)
        log("[%s] extract" % key)
        r["extract"] = measure(extract, runs, before=lambda: fresh_dir(out))
        r["verified"] = subprocess.run(["cmp", "-s", path, os.path.join(out, os.path.basename(path))]).returncode == 0
        rm(out)
        rm(arc)
        return r

    def row_single_wavpack(self, key, path, lv, n):
        wv = os.path.join(self.work, key + ".wv")
        out = os.path.join(self.work, key + ".x.wav")
        pack = ["wavpack", "-q", "-y"] + WAVPACK_MODE[lv] + [path, "-o", wv]
        extract = ["wvunpack", "-q", "-y", wv, "-o", out]
        runs = 1 if n >= 500_000_000 else self.runs
        log("[%s] pack" % key)
        r = {"label": "wavpack %s" % (" ".join(WAVPACK_MODE[lv]) or "(default)"), "bytes": os.path.getsize(path)}
        r["pack"] = measure(pack, runs, before=lambda: rm(wv))
        r["size"] = os.path.getsize(wv)
        log("[%s] extract" % key)
        r["extract"] = measure(extract, runs, before=lambda: rm(out))
        r["verified"] = subprocess.run(["cmp", "-s", path, out]).returncode == 0
        rm(out)
        rm(wv)
        return r

    def formats_tasks(self, plugin_ok):
        """The cd and hires folders converted by sox into the other containers."""
        tasks = []
        for fmt in FORMATS:
            d = os.path.join(self.work, "fmt-" + fmt)
            stamp = os.path.join(d, ".done")
            if not os.path.isfile(stamp):
                fresh_dir(d)
                for sub in ("cd", "hires"):
                    for f in wav_files(self.corpus, sub):
                        base = os.path.splitext(os.path.basename(f))[0]
                        subprocess.check_call(["sox", "-V1", f, os.path.join(d, "%s-%s.%s" % (sub, base, fmt))])
                open(stamp, "w").close()
            for lv in sorted(self.args.levels, reverse=True):  # slowest first
                if plugin_ok:
                    tasks.append((format_key(fmt, lv, "wp2"), lambda d=d, fmt=fmt, lv=lv: self.row_format(d, fmt, lv)))
                tasks.append((format_key(fmt, lv, "wv"), lambda d=d, fmt=fmt, lv=lv: self.row_format_wavpack(d, fmt, lv)))
        return tasks

    def format_files(self, d):
        return sorted(f for f in os.listdir(d) if not f.startswith("."))

    def row_format(self, d, fmt, lv=1):
        key = format_key(fmt, lv, "wp2")
        arc = os.path.join(self.work, key + ".7z")
        out = os.path.join(self.work, key + ".x")
        files = self.format_files(d)
        pack = [self.seven, "a", "-bd", "-bso0", "-bsp0", "-m0=WavPack2:x%d" % lv, "-m1=LZMA:d20", "-mb0s1:1",
                "-mf=off", "-mmt=1", arc] + files
        extract = [self.seven, "x", "-bd", "-bso0", "-bsp0", "-y", "-mmt=1", "-o" + out, arc]
        log("[%s] pack" % key)
        r = {"label": "7z WavPack2 x%d, %s" % (lv, fmt), "level": lv,
             "bytes": sum(os.path.getsize(os.path.join(d, f)) for f in files)}
        r["pack"] = measure(pack, self.runs, before=lambda: rm(arc), cwd=d)
        r["size"] = os.path.getsize(arc)
        r["extract"] = measure(extract, self.runs, before=lambda: fresh_dir(out))
        r["verified"] = all(subprocess.run(["cmp", "-s", os.path.join(d, f), os.path.join(out, f)]).returncode == 0
                            for f in files)
        rm(out)
        rm(arc)
        return r

    def row_format_wavpack(self, d, fmt, lv=1):
        key = format_key(fmt, lv, "wv")
        wv = os.path.join(self.work, key + ".wv")
        out = os.path.join(self.work, key + ".x")
        files = self.format_files(d)
        pack = ["wavpack", "-q", "-y"] + WAVPACK_MODE[lv] + [os.path.join(d, f) for f in files] + ["-o", wv + "/"]
        extract = ["sh", "-ec", "wvunpack -q -y %s/*.wv -o %s/" % (shlex.quote(wv), shlex.quote(out))]
        log("[%s] pack" % key)
        r = {"label": "wavpack %s / wvunpack, %s" % (" ".join(WAVPACK_MODE[lv]) or "(default)", fmt), "level": lv,
             "bytes": sum(os.path.getsize(os.path.join(d, f)) for f in files)}
        r["pack"] = measure(pack, self.runs, before=lambda: fresh_dir(wv))
        r["size"] = tree_size(wv, ".wv")
        r["extract"] = measure(extract, self.runs, before=lambda: fresh_dir(out))
        r["verified"] = all(subprocess.run(["cmp", "-s", os.path.join(d, f), os.path.join(out, f)]).returncode == 0
                            for f in files)
        rm(out)
        rm(wv)
        return r

    def linear_tasks(self, plugin_ok):
        short = os.path.join(self.args.cache, "short")
        subprocess.check_call([os.path.join(HERE, "make-corpus"), "--short", "--cache", self.args.cache])
        tasks = []
        for k in (1, 4, 16):
            d = os.path.join(self.work, "linear-%dx" % k)
            if not os.path.isdir(d):
                os.makedirs(d)
                for i in range(k):
                    for sub in SUBDIRS:
                        for f in wav_files(short, sub):
                            os.link(f, os.path.join(d, "%02d-%s-%s" % (i, sub, os.path.basename(f))))
            if plugin_ok:
                tasks.append(("lin-%dx" % k, lambda d=d, k=k: self.row_linear(d, k)))
            tasks.append(("wv-lin-%dx" % k, lambda d=d, k=k: self.row_linear_wavpack(d, k)))
        return tasks

    def row_linear(self, d, k):
        key = "lin-%dx" % k
        arc = os.path.join(self.work, key + ".7z")
        out = os.path.join(self.work, key + ".x")
        pack = [self.seven, "a", "-bd", "-bso0", "-bsp0", "-m0=WavPack2:x1", "-m1=LZMA:d20", "-mb0s1:1",
                "-mf=off", "-mmt=1", arc, "."]
        extract = [self.seven, "x", "-bd", "-bso0", "-bsp0", "-y", "-mmt=1", "-o" + out, arc]
        log("[%s] pack" % key)
        r = {"label": "7z WavPack2 x1, %dx short corpus" % k, "bytes": tree_size(d), "factor": k}
        r["pack"] = measure(pack, self.runs, before=lambda: rm(arc), cwd=d)
        r["size"] = os.path.getsize(arc)
        r["extract"] = measure(extract, self.runs, before=lambda: fresh_dir(out))
        r["verified"] = subprocess.run(["diff", "-rq", d, out], stdout=subprocess.DEVNULL).returncode == 0
        rm(out)
        rm(arc)
        return r

    def row_linear_wavpack(self, d, k):
        key = "wv-lin-%dx" % k
        wv = os.path.join(self.work, key + ".wv")
        pack = ["sh", "-ec", "wavpack -q -y %s/*.wav -o %s/" % (shlex.quote(d), shlex.quote(wv))]
        log("[%s] pack" % key)
        r = {"label": "wavpack (default), %dx short corpus" % k, "bytes": tree_size(d), "factor": k}
        r["pack"] = measure(pack, self.runs, before=lambda: fresh_dir(wv))
        r["size"] = tree_size(wv, ".wv")
        rm(wv)
        return r
