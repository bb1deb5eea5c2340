/*
 * The Windows side of the helpers declared in TestSupport.h: environment variables, file security,
 * and running a tool without a shell. RunTool quotes the arguments into one command line, starts
 * the process with its standard streams on inheritable file handles, may interrupt or end it once
 * it has a temporary file, waits for it and then reads what it wrote. The two functions that
 * change a file's security share WithSid, which supplies the account they name.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <cstdlib>

#include "platform/files/FileTarget.h"
#include "tests/TestSupport.h"

namespace zuv::test {

namespace {

// One argument as the C runtime's command-line parser reads it back.
std::string CommandLineArg(const std::string& arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows, so they are held back until the next
    // character is known. Before a quote they are doubled and one more escapes the quote: a"b
    // becomes "a\"b", while those in C:\my dir stay single.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows these, so they are doubled as well: `a b\` becomes `"a b\\"`.
  quoted.append(2 * backslashes, '\\');
  return quoted + "\"";
}

// The TRUE makes the handle inheritable, without which the child could not use it as a standard
// stream. The caller closes it.
HANDLE Inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Unix(const Bytes& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Only a carriage return directly before a line feed is dropped; one standing alone is kept.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    text += static_cast<char>(bytes[i]);
  }
  return text;
}

// Whether a temporary file of the tool's ("zuvPID-N.tmp") is in `folder` or below it.
bool HoldsATemporaryFile(const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    const std::wstring name = entry.path().filename().wstring();
    if (name.rfind(L"zuv", 0) == 0 && entry.path().extension() == L".tmp") return true;
  }
  return false;
}

// Presses Ctrl+C in the console of `process` once it has a temporary file in `folder` (within
// ten seconds). The test joins that console for it and then goes back to its own, if any.
void InterruptOnceWriting(const PROCESS_INFORMATION& process, const std::filesystem::path& folder) {
  // At most 2000 waits of 5 ms. When they run out the interrupt is sent all the same, so the
  // caller's wait can end.
  for (int i = 0; i < 2000 && !HoldsATemporaryFile(folder); ++i) Sleep(5);
  // Noted before leaving, since a process can be attached to only one console at a time and must
  // free its own to join another.
  const bool hadConsole = GetConsoleWindow() != nullptr;
  FreeConsole();
  if (AttachConsole(process.dwProcessId)) {
    SetConsoleCtrlHandler(nullptr, TRUE);  // the test itself ignores it
    // Group 0 means every process on this console, which includes the test while it is attached;
    // hence the handler set above.
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    FreeConsole();
    SetConsoleCtrlHandler(nullptr, FALSE);  // else inherited by the tools started later
  }
  // The old console is reached again through the parent process, which is taken to share it.
  if (hadConsole) AttachConsole(ATTACH_PARENT_PROCESS);
}

}  // namespace

void SetVariable(const char* name, const std::string* value) {
  // An empty value removes the variable here, so setting one to "" and taking it away come to the
  // same.
  _putenv_s(name, value ? value->c_str() : "");
}

bool MakeFifo(const std::string&) {
  return false;  // the file system has none
}

namespace {

// Calls `change` with the well-known SID `kind`: what it did to a file's security.
template <class Change>
bool WithSid(WELL_KNOWN_SID_TYPE kind, Change change) {
  // The SID lives in this buffer, so `change` may use it only during the call.
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!CreateWellKnownSid(kind, nullptr, sid, &size)) return false;
  return change(sid);
}

}  // namespace

bool LetEveryoneChange(const std::string& path) {
  return WithSid(WinWorldSid, [&](PSID everyone) {
    // `acl` points into `descriptor` and is not freed by itself. The descriptor must stay until
    // SetEntriesInAclA has merged the old entries into the new list.
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS) {
      return false;
    }
    EXPLICIT_ACCESS_A entry{};
    entry.grfAccessPermissions = GENERIC_WRITE;
    // Adds to the rights the list already grants; the other entries remain.
    entry.grfAccessMode = GRANT_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries the SID's pointer, not a name.
    entry.Trustee.ptstrName = static_cast<LPSTR>(everyone);
    PACL wider = nullptr;
    const bool made = SetEntriesInAclA(1, &entry, acl, &wider) == ERROR_SUCCESS;
    LocalFree(descriptor);
    if (!made) return false;
    const bool set = SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION, nullptr, nullptr, wider,
                                           nullptr) == ERROR_SUCCESS;
    LocalFree(wider);
    return set;
  });
}

bool GiveAway(const std::string& path) {
  return WithSid(WinLocalServiceSid, [&](PSID other) {
    if (SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION, other, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS) {
      return false;
    }
    // Where the system keeps no owner of its own (Wine on a file system without extended
    // attributes) the change is taken and forgotten.
    PSID owner = nullptr;
    // `owner` will point into this descriptor, so the comparison has to come before LocalFree.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
      return false;
    }
    const bool kept = EqualSid(owner, other) != 0;
    LocalFree(descriptor);
    return kept;
  });
}

const std::vector<std::pair<const char*, TargetOpener>>& FileReplacers() {
  static const std::vector<std::pair<const char*, TargetOpener>> replacers{
      {"unnamed", platform::OpenFileTarget}};
  return replacers;
}

ToolRun RunTool(const std::string& tool, const TempDir& dir, const std::vector<std::string>& args,
                const std::string& prefix) {
  // The elevated token's limited twin, which Windows gives a prompt that isn't elevated.
  HANDLE limited = nullptr;
  // The linked token exists only where the user's token was split by elevation; elsewhere the
  // query fails and the test is marked failed. The run returned then keeps its status of -1.
  if (prefix == kWithoutElevation) {
    HANDLE self = nullptr;
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &self) ||
        !GetTokenInformation(self, TokenLinkedToken, &linked, sizeof linked, &size)) {
      ADD_FAILURE() << "no token without elevation";
      return ToolRun{};
    }
    CloseHandle(self);
    limited = linked.LinkedToken;
  } else if (!prefix.empty() && prefix != kInterruptedWhileWriting &&
             prefix != kKilledWhileWriting) {
    ADD_FAILURE() << "shell prefixes need a POSIX shell";
    return ToolRun{};
  }
  std::string program = tool;
  if (program.find_first_of("\\/") == std::string::npos) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string folder(self);
    program = folder.substr(0, folder.find_last_of('\\') + 1) + tool;
  }
  std::string command = CommandLineArg(program);
  for (const std::string& arg : args) {
    command += ' ';
    command += CommandLineArg(arg);
  }

  HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = Inheritable(dir / ".out", GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = Inheritable(dir / ".err", GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::string folder = platform::PathBytes(dir.Path());
  ToolRun run;
  // Handles are inherited (TRUE), or the three streams would mean nothing to the child. The modes
  // that interrupt or kill get a new console, so that Ctrl+C there doesn't reach whatever shares
  // the test's own. The command line is passed as a writable buffer, as the call requires.
  const BOOL started =
      limited ? CreateProcessAsUserA(limited, program.c_str(), command.data(), nullptr, nullptr,
                                     TRUE, 0, nullptr, folder.c_str(), &startup, &process)
              : CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                               prefix.empty() ? 0 : CREATE_NEW_CONSOLE, nullptr, folder.c_str(),
                               &startup, &process);
  if (limited) CloseHandle(limited);
  // If the process didn't start, the status stays -1 and both outputs are empty.
  if (started) {
    if (prefix == kInterruptedWhileWriting) InterruptOnceWriting(process, dir.Path());
    // The same ten-second limit as for the interrupt; the tool then ends with exit code 9.
    if (prefix == kKilledWhileWriting) {
      for (int i = 0; i < 2000 && !HoldsATemporaryFile(dir.Path()); ++i) Sleep(5);
      TerminateProcess(process.hProcess, 9);
    }
    // TerminateProcess only starts the ending, so this wait is needed after it too.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.status = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // Closed before the files are deleted: these handles don't share deletion, so DeleteFileA would
  // fail while they are open.
  CloseHandle(in);
  CloseHandle(out);
  CloseHandle(err);
  run.out = Unix(ReadAll(dir / ".out"));
  run.err = Unix(ReadAll(dir / ".err"));
  DeleteFileA((dir / ".out").c_str());
  DeleteFileA((dir / ".err").c_str());
  return run;
}

}  // namespace zuv::test
