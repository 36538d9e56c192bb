/*
 * Runs a command line in a shell and gives back its exit status, with one implementation for each
 * platform. The Windows one writes the command into a script, starts it and polls for a status
 * file, then reads the log and removes its three files. The other uses system, or popen when the
 * caller wants the output.
 */
#include "kelShell.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <atomic>

#include "kelTestPlugin.h"
#include "platform/kelWindows.h"

namespace
{
std::string ReadWhole(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
} // namespace

int kelShell(const std::string &command, std::string *output)
{
  static std::atomic<unsigned> counter{0};
  // The process ID and the counter keep the files of parallel test processes and of successive
  // calls apart.
  const std::string base = kelTempDir() + "/shell-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(++counter);
  const std::string script = base + ".sh", log = base + ".log", status = base + ".status";
  {
    std::ofstream out(script, std::ios::binary);
    // The status is written under another name and renamed when complete, so the polling loop
    // cannot read a half-written file. The newline before the closing parenthesis keeps a trailing
    // shell comment from swallowing it.
    out << "( " << command << "\n) >'" << log << "' 2>&1\n"
        << "echo $? >'" << status << ".part' && mv '" << status << ".part' '" << status << "'\n";
    if (!out)
      return -1;
  }
  const std::string line = "/bin/sh \"" + script + "\"";
  // CreateProcessW may write to its command line, so it needs a mutable buffer.
  std::wstring wline(line.begin(), line.end());
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(L"Z:\\bin\\sh", &wline[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // A command that never reports (the shell did not start) fails after an hour.
  for (DWORD waited = 0; waited < 3600u * 1000u; waited += 5)
  {
    std::ifstream in(status);
    int rc = -1;
    if (in >> rc)
    {
      if (output)
        *output = ReadWhole(log);
      else
        fputs(ReadWhole(log).c_str(), stderr);
      remove(script.c_str());
      remove(log.c_str());
      remove(status.c_str());
      return rc;
    }
    Sleep(5);
  }
  return -1;
}

#else
#include <sys/wait.h>

int kelShell(const std::string &command, std::string *output)
{
  if (!output)
  {
    const int r = std::system(command.c_str());
    return r == -1 ? -1 : WEXITSTATUS(r);
  }
  std::string out;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  const int r = pclose(p);
  *output = out;
  return r == -1 ? -1 : WEXITSTATUS(r);
}
#endif
