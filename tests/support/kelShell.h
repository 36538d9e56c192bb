// Runs a POSIX shell command line for the tests that make their input files
// with real tools (sox, ffmpeg, wavpack, ...).
#pragma once

#include <string>

// The command's exit status (0 = success), or -1 when it could not be started.
// With output, its standard output and standard error are collected there.
//
// Under wine (the Windows build of the tests) the command runs in the Linux
// /bin/sh beside the test: wine starts Unix programs, but does not hand back
// their exit status, nor wait for them, so the command writes its status to a
// file that is waited for. Paths in the command are the test's own, which are
// Linux paths that wine also resolves (kelTempDir).
int kelShell(const std::string &command, std::string *output = nullptr);
