#!/usr/bin/env bash
# The plug-in folders of the build tree and of an install link the WavPack
# library by its soname, so that an update of the library (which replaces the
# versioned file) keeps them working, and the installed folder works in a host.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" || { echo "FAIL: cannot load lib.sh" >&2; exit 1; }

need_tools cmake readlink
[[ -n ${QUENVAR_BINARY_DIR:-} && -f $QUENVAR_BINARY_DIR/CMakeCache.txt ]] ||
    die "QUENVAR_BINARY_DIR must name the configured build tree (run under ctest)"
require_plugin

# names_soname LINK: LINK is a symbolic link whose target is a libwavpack.so.1
# that the loader can open.
names_soname() {
    local target
    target=$(readlink -- "$1") || {
        complain "$1 is not a symbolic link"
        return 1
    }
    say "     $1 -> $target"
    [[ ${target##*/} == libwavpack.so.1 ]] || {
        complain "$1 links $target, not the soname libwavpack.so.1"
        return 1
    }
    [[ -f $target ]] || {
        complain "$1 links $target, which does not exist"
        return 1
    }
}

check "build tree: WavPack/libwavpack.so links the soname" names_soname "$QUENVAR_CODECS_DIR/WavPack/libwavpack.so"

dest=$WORK/dest
run env DESTDIR="$dest" cmake --install "$QUENVAR_BINARY_DIR"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$QUENVAR_BINARY_DIR/CMakeCache.txt")
codecs_rel=$(sed -n 's/^QUENVAR_CODECS_INSTALL_DIR:[A-Z]*=//p' "$QUENVAR_BINARY_DIR/CMakeCache.txt")
installed=$dest$prefix/$codecs_rel
check "install: WavPack/libwavpack.so links the soname" names_soname "$installed/WavPack/libwavpack.so"

installed_works() {
    local h=$WORK/installed-host
    make_host "$h" "$installed"
    "$h/7z" i >"$WORK/i-installed.txt" 2>&1 </dev/null || {
        complain "7z i failed with the installed plug-in folder"
        return 1
    }
    grep -Eq '^ *[0-9]+ 3ED[ *] +4F71201 WavPack2$' "$WORK/i-installed.txt" || {
        complain "the host lists no WavPack2 from the installed folder $installed"
        return 1
    }
}
check "install: the host loads the installed plug-in folder" installed_works

# The installed launcher runs the host with the installed plug-in folder (it
# needs its helper, installed beside it, for the private host folder).
launcher_installed() {
    [[ -x $dest$prefix/bin/quenvar-7z ]] || {
        complain "no executable $prefix/bin/quenvar-7z in the install"
        return 1
    }
    "$dest$prefix/bin/quenvar-7z" --prefix "$dest$prefix" i >"$WORK/i-launcher.txt" 2>&1 </dev/null || {
        complain "the installed quenvar-7z i failed: $(tail -n 3 "$WORK/i-launcher.txt")"
        return 1
    }
    grep -Eq '^ *[0-9]+ 3ED[ *] +4F71201 WavPack2$' "$WORK/i-launcher.txt" || {
        complain "the installed quenvar-7z lists no WavPack2 from $installed"
        return 1
    }
}
check "install: the launcher is a command that runs the installed plug-in" launcher_installed

finish
