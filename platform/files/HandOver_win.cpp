/*
 * Makes a hand-over folder whose ACL names one user, and opens a handed-over file by judging the
 * very handle it will use. For the folder, the user's SID is read from the process token, built
 * into a security descriptor and given to CreateDirectoryA with a random name. For the file, the
 * checks run in turn on one handle: reparse point, type, link count, owner and ACL, length. A file
 * that passes moves, with its handle, into the object that reads, appends and compares identities,
 * so the share mode set at the open lasts as long as that object.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <random>
#include <vector>

#include "platform/files/HandOver.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"
#include "platform/files/UserData.h"

namespace zuv::platform {

namespace {

// The SID of the user this process runs as, in a buffer of its own.
Result<std::vector<BYTE>> ProcessUser() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return LastErrorFailure();
  const UniqueHandle token(opened);
  DWORD size = 0;
  // This call is expected to fail: it only reports the size needed, so its result is ignored and a
  // size still 0 is the sign of a real error.
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return LastErrorFailure();
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size)) {
    return LastErrorFailure();
  }
  // The SID lies inside `buffer`, which is freed on return, so its bytes are copied out.
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// Frees what the system allocated with LocalAlloc.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

// A folder's security for this user alone: owner and the one entry of its ACL, inherited by all
// made inside it, and nothing inherited from above.
Result<LocalMemory> UserOnlySecurity(std::vector<BYTE>& user) {
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(user.data(), &text)) return LastErrorFailure();
  const std::string sid(text);
  LocalFree(text);
  // "O:" names the owner; "D:P" starts an ACL closed to inheritance from above; in the entry, OICI
  // passes it on to files and folders made inside and FA grants full access.
  const std::string sddl = "O:" + sid + "D:P(A;OICI;FA;;;" + sid + ")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return LastErrorFailure();
  }
  return LocalMemory(descriptor);
}

// Makes `path` where it isn't there yet.
Status MakeFolder(const std::string& path) {
  // A folder that is already there counts as made, so each hand-over can share the same parents.
  // With null attributes these get the default security; the user-only ACL goes on the
  // random-named folder alone.
  if (CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    return Status::Ok();
  }
  return LastErrorFailure().About(path);
}

// The rights that change a file, its ACL or its owner, or remove it.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER |
                                      GENERIC_WRITE | GENERIC_ALL;

// Accepting the owner relies on JudgeSecurity having first required that the owner be this user or
// Administrators.
bool IsTrusted(PSID sid, PSID owner, PSID user) {
  return EqualSid(sid, owner) || EqualSid(sid, user) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid);
}

// Why the file's owner and ACL don't keep it to this user; Ok where they do.
Status JudgeSecurity(HANDLE file, std::vector<BYTE>& user) {
  PSID owner = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error =
      GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &acl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return Status::Failure(ErrorCodeKind(error), ErrorCodeText(error), error);
  }
  // `owner` and `acl` point into the descriptor, so it must stay held until the last entry has
  // been judged.
  const LocalMemory held(descriptor);
  if (owner == nullptr ||
      (!EqualSid(owner, user.data()) && !IsWellKnownSid(owner, WinBuiltinAdministratorsSid))) {
    return Status::Failure(ErrorKind::Denied, "it belongs to another user");
  }
  // A null ACL grants everyone full access, whereas an ACL with no entries grants nobody anything
  // and passes the loop below.
  if (acl == nullptr) return Status::Failure(ErrorKind::Denied, "anyone may change it");
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) return LastErrorFailure();
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    // An inherit-only entry applies to children, not to this object itself.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    // A denying entry only takes rights away, so it can't let anybody change the file.
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // The cast below holds only for the plain allowing entry; other kinds may be laid out
    // differently, so they are refused rather than skipped.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      return Status::Failure(ErrorKind::Denied, "its ACL holds an entry of an unknown kind");
    }
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // An entry that only lets others read is fine whoever it names: FILE_GENERIC_READ, for one,
    // shares no bit with kChangeRights.
    if ((allowed->Mask & kChangeRights) == 0) continue;
    // SidStart is just the first DWORD of the SID, which runs on past the struct, so its address
    // serves as the SID's.
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (!IsTrusted(sid, owner, user.data())) {
      return Status::Failure(ErrorKind::Denied, "others may change it");
    }
  }
  return Status::Ok();
}

class WinHandedOver : public HandedOverFile {
 public:
  WinHandedOver(UniqueHandle file, std::uint64_t length, const BY_HANDLE_FILE_INFORMATION& id)
      : file_(std::move(file)), length_(length), id_(id) {}

  std::uint64_t Length() const override { return length_; }

  Result<std::string> ReadAll() override {
    std::string text(static_cast<std::size_t>(length_), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      // The offset is passed with each read, split into 32-bit halves: 0x140000000 becomes Offset
      // 0x40000000 and OffsetHigh 1.
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(got);
      where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(got) >> 32);
      const std::size_t left = text.size() - got;
      // ReadFile counts in a DWORD, so one pass asks for at most 1 GiB; 2.5 GiB takes at least
      // three passes.
      const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
      DWORD n = 0;
      if (!ReadFile(file_.Get(), text.data() + got, want, &n, &where)) {
        // The end of the file may come as this error or as a success with no bytes; both end the
        // loop, and the text is cut to what was read.
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return LastErrorFailure();
      }
      if (n == 0) break;
      got += n;
    }
    text.resize(got);
    return text;
  }

  Status Append(const std::string& text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      DWORD n = 0;
      // The handle has FILE_APPEND_DATA without FILE_WRITE_DATA, so the system puts each write at
      // the file's end and no offset is needed.
      if (!WriteFile(file_.Get(), text.data() + done, static_cast<DWORD>(text.size() - done), &n,
                     nullptr)) {
        return LastErrorFailure();
      }
      done += n;
    }
    return Status::Ok();
  }

  // Both halves of the index and the volume must match what was recorded at the check; a failed
  // query counts as a different file.
  bool IsSameFile(const ImageSource& opened) const override {
    BY_HANDLE_FILE_INFORMATION other{};
    return GetFileInformationByHandle(reinterpret_cast<HANDLE>(opened.NativeHandle()), &other) &&
           other.dwVolumeSerialNumber == id_.dwVolumeSerialNumber &&
           other.nFileIndexHigh == id_.nFileIndexHigh && other.nFileIndexLow == id_.nFileIndexLow;
  }

 private:
  UniqueHandle file_;
  std::uint64_t length_;
  BY_HANDLE_FILE_INFORMATION id_;
};

}  // namespace

Result<std::string> MakePrivateFolder() {
  const Result<std::string> data = UserDataFolder();
  if (!data) return data.GetStatus();
  const std::string parent = *data + "\\hand-over";
  // CreateDirectoryA makes one level at a time, so the data folder has to come before the folder
  // inside it.
  for (const std::string& folder : {*data, parent}) {
    if (Status made = MakeFolder(folder); !made.IsOk()) return made;
  }
  Result<std::vector<BYTE>> user = ProcessUser();
  if (!user) return user.GetStatus();
  Result<LocalMemory> security = UserOnlySecurity(*user);
  if (!security) return security.GetStatus();
  // Only points at the descriptor, which `security` must keep alive until the folder is made.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security->get(), FALSE};
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    // Each number is padded to 8 hex digits, so 42 and 255 give 0000002a000000ff: 16 characters
    // and a null, well within the 32.
    std::snprintf(name, sizeof name, "%08x%08x", random(), random());
    const std::string folder = parent + "\\" + name;
    // Creating the folder is itself the test that the name is fresh: one already there is never
    // taken over. A clash draws another name, up to 16 in all, and any other error ends the search
    // at once.
    if (CreateDirectoryA(folder.c_str(), &attributes)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return LastErrorFailure().About(folder);
  }
  return Status::Failure(ErrorKind::Exists, "no fresh name was free").About(parent);
}

Result<std::unique_ptr<HandedOverFile>> OpenHandedOver(const std::string& path, HandOverUse use,
                                                       std::uint64_t maxLength) {
  // READ_CONTROL is needed to read the owner and ACL, FILE_READ_ATTRIBUTES for the queries on the
  // attributes and identity.
  const DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES |
                       (use == HandOverUse::Read ? GENERIC_READ : FILE_APPEND_DATA | SYNCHRONIZE);
  // Others may read it meanwhile (the window reads the progress), never change, rename or
  // remove it. A link is opened itself, not followed.
  UniqueHandle file(CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return LastErrorFailure().About(path);
  const auto refuse = [&](ErrorKind kind, const char* why) {
    return Status::Failure(kind, why).About(path);
  };
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file.Get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return LastErrorFailure().About(path);
  }
  // As the open didn't follow a link, these attributes are the link's own and not its target's.
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return refuse(ErrorKind::Denied, "it is a link");
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(file.Get()) != FILE_TYPE_DISK) {
    return refuse(ErrorKind::NotRegularFile, "it is not a regular file");
  }
  BY_HANDLE_FILE_INFORMATION id{};
  if (!GetFileInformationByHandle(file.Get(), &id)) return LastErrorFailure().About(path);
  if (id.nNumberOfLinks != 1) return refuse(ErrorKind::Denied, "it has more than one name");
  Result<std::vector<BYTE>> user = ProcessUser();
  if (!user) return Status(user.GetStatus()).About(path);
  if (Status judged = JudgeSecurity(file.Get(), *user); !judged.IsOk()) {
    return std::move(judged).About(path);
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.Get(), &size)) return LastErrorFailure().About(path);
  if (static_cast<std::uint64_t>(size.QuadPart) > maxLength) {
    return refuse(ErrorKind::TooLarge, "it is longer than such a file can be");
  }
  return std::unique_ptr<HandedOverFile>(std::make_unique<WinHandedOver>(
      std::move(file), static_cast<std::uint64_t>(size.QuadPart), id));
}

}  // namespace zuv::platform
