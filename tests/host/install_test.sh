#!/usr/bin/env bash
# The install: the default prefix is /usr/local; `cmake --install --strip`
# under a DESTDIR lands there (plug-in folder, launcher, helper, manual page,
# copyright file), stripped. The plug-in's WavPack/libwavpack.so is the library
# built from Debian's wavpack source, exporting the Wavpack* functions alone;
# with QUENVAR_SYSTEM_WAVPACK=ON a link naming the system library by its
# soname (so that an update of the library, which replaces the versioned file,
# keeps it working). The uninstall target takes every file away again. An
# install into a prefix of its own works in a host and through its launcher.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }

need_tools cmake readlink realpath readelf find
[[ -n ${QUENVAR_BINARY_DIR:-} && -f $QUENVAR_BINARY_DIR/CMakeCache.txt ]] ||
    die "QUENVAR_BINARY_DIR must name the configured build tree (run under ctest)"
require_plugin
codecs_rel=$(sed -n 's/^QUENVAR_CODECS_INSTALL_DIR:[A-Z]*=//p' "$QUENVAR_BINARY_DIR/CMakeCache.txt")
system_wavpack=$(sed -n 's/^QUENVAR_SYSTEM_WAVPACK:[A-Z]*=//p' "$QUENVAR_BINARY_DIR/CMakeCache.txt")

# names_soname LINK [DIR]: LINK is a symbolic link to a libwavpack.so.1 that
# the loader can open; a relative target is taken from DIR (default: the
# folder of LINK), where the link is once it is installed.
names_soname() {
    local target dir=${2:-${1%/*}}
    target=$(readlink -- "$1") || {
        complain "$1 is not a symbolic link"
        return 1
    }
    say "     $1 -> $target"
    [[ ${target##*/} == libwavpack.so.1 ]] || {
        complain "$1 links $target, not the soname libwavpack.so.1"
        return 1
    }
    [[ $target == /* ]] || target=$(realpath -m -s -- "$dir/$target")
    [[ -f $target ]] || {
        complain "$1 links $target, which does not exist"
        return 1
    }
}

# own_library FILE [--stripped]: FILE is the built library itself (not a
# link), a shared object that exports the Wavpack* functions and nothing else.
own_library() {
    [[ -f $1 && ! -L $1 ]] || {
        complain "$1 is not a file of its own (a link to $(readlink -- "$1"))"
        return 1
    }
    local exports others
    exports=$(readelf --dyn-syms -W -- "$1" | awk '$5 == "GLOBAL" && $7 != "UND" {print $8}' | sed 's/@.*//') || {
        complain "readelf cannot read $1"
        return 1
    }
    grep -qx WavpackOpenFileOutput <<<"$exports" && grep -qx WavpackUnpackSamples <<<"$exports" || {
        complain "$1 does not export the WavPack functions"
        return 1
    }
    others=$(grep -v '^Wavpack' <<<"$exports" || true)
    [[ -z $others ]] || {
        complain "$1 exports more than the Wavpack* functions: $(tr '\n' ' ' <<<"$others")"
        return 1
    }
    if [[ ${2:-} == --stripped ]] && readelf -S -- "$1" | grep -q '\.symtab'; then
        complain "--strip left the symbol table in $1"
        return 1
    fi
}

# wavpack_in_place LINK-OR-FILE [DIR] [--stripped]: what the build put there.
wavpack_in_place() {
    if [[ $system_wavpack == ON ]]; then
        names_soname "$1" ${2:+"$2"}
    else
        own_library "$1" ${3:-}
    fi
}

if [[ $system_wavpack == ON ]]; then
    check "build tree: WavPack/libwavpack.so links the soname" names_soname "$QUENVAR_CODECS_DIR/WavPack/libwavpack.so"
else
    check "build tree: WavPack/libwavpack.so is the library built here" own_library "$QUENVAR_CODECS_DIR/WavPack/libwavpack.so"
fi

default_prefix() {
    local t=$WORK/configure
    run cmake -S "$QUENVAR_SOURCE_DIR" -B "$t" -DQUENVAR_TESTS=OFF || return 1
    local p
    p=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$t/CMakeCache.txt")
    [[ $p == /usr/local ]] || {
        complain "a fresh configure installs into '$p', not /usr/local"
        return 1
    }
}
check "configure: the install prefix defaults to /usr/local" default_prefix

dest=$WORK/dest
prefix=/usr/local
expected=(
    "$prefix/$codecs_rel/Quenvar.so"
    "$prefix/$codecs_rel/WavPack/libwavpack.so"
    "$prefix/bin/quenvar-7z"
    "$prefix/lib/quenvar/quenvar-host-folder"
    "$prefix/lib/quenvar/quenvar-archive-level"
    "$prefix/share/man/man1/quenvar-7z.1.gz"
    "$prefix/share/doc/quenvar/copyright"
    "$prefix/share/doc/quenvar/changelog.gz"
)
# installed_files ROOT: every file and link under ROOT, as absolute paths below it.
installed_files() { (cd "$1" && find . ! -type d | sed 's|^\.||' | sort); }

destdir_install() {
    run env DESTDIR="$dest" cmake --install "$QUENVAR_BINARY_DIR" --prefix "$prefix" --strip || return 1
    local got want
    got=$(installed_files "$dest")
    want=$(printf '%s\n' "${expected[@]}" | sort)
    [[ $got == "$want" ]] || {
        complain "installed under DESTDIR:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
        return 1
    }
    readelf -S "$dest$prefix/$codecs_rel/Quenvar.so" | grep -q '\.symtab' && {
        complain "--strip left the symbol table in Quenvar.so"
        return 1
    }
    [[ -x $dest$prefix/bin/quenvar-7z && -x $dest$prefix/lib/quenvar/quenvar-host-folder ]] || {
        complain "the launcher or its helper is not executable"
        return 1
    }
    wavpack_in_place "$dest$prefix/$codecs_rel/WavPack/libwavpack.so" "$prefix/$codecs_rel/WavPack" --stripped
}
check "install --strip: a DESTDIR install lands under /usr/local, stripped" destdir_install

uninstall_destdir() {
    run env DESTDIR="$dest" cmake --build "$QUENVAR_BINARY_DIR" --target uninstall || return 1
    local left
    left=$(installed_files "$dest")
    [[ -z $left ]] || {
        complain "left after uninstall: $left"
        return 1
    }
    local d
    for d in "$codecs_rel" "${codecs_rel%/*}" lib/quenvar share/doc/quenvar; do
        [[ ! -e $dest$prefix/$d ]] || {
            complain "the folder $prefix/$d is left after uninstall"
            return 1
        }
    done
}
check "uninstall: the target removes every file of the DESTDIR install" uninstall_destdir

# A real install into a prefix of its own: the host loads it, and its
# launcher finds the plug-in and its helper by itself.
own=$WORK/prefix
own_install() {
    run cmake --install "$QUENVAR_BINARY_DIR" --prefix "$own" || return 1
    wavpack_in_place "$own/$codecs_rel/WavPack/libwavpack.so" || return 1
    local h=$WORK/installed-host
    make_host "$h" "$own/$codecs_rel"
    "$h/7z" i >"$WORK/i-installed.txt" 2>&1 </dev/null || {
        complain "7z i failed with the installed plug-in folder"
        return 1
    }
    grep -Eq '^ *[0-9]+ 3ED[ *] +4F71201 WavPack2$' "$WORK/i-installed.txt" || {
        complain "the host lists no WavPack2 from the installed folder $own/$codecs_rel"
        return 1
    }
    env -u QUENVAR_CODECS "$own/bin/quenvar-7z" i >"$WORK/i-launcher.txt" 2>&1 </dev/null || {
        complain "the installed quenvar-7z i failed: $(tail -n 3 "$WORK/i-launcher.txt")"
        return 1
    }
    grep -Eq '^ *[0-9]+ 3ED[ *] +4F71201 WavPack2$' "$WORK/i-launcher.txt" || {
        complain "the installed quenvar-7z lists no WavPack2 from $own/$codecs_rel"
        return 1
    }
    run cmake --build "$QUENVAR_BINARY_DIR" --target uninstall || return 1
    [[ -z $(installed_files "$own") ]] || {
        complain "left after uninstall: $(installed_files "$own")"
        return 1
    }
}
check "install into a prefix: the host and the installed launcher load it; uninstall removes it" own_install

finish
