#pragma once
// The folders this computer shares, as the files that Linux keeps of them name them: Samba's user
// shares (one small file per share with a "path=" line), the "path =" lines of the Samba
// configuration, and the NFS exports table. Readers of bytes only, without Qt, any thread: a
// malformed line is skipped, nothing is ever refused as a whole.
#include <string>
#include <string_view>
#include <vector>

namespace filetreeshares {

// The path of one Samba user-share file ("path=/home/x/clips"): the value of its first "path"
// line; empty when there is none.
std::string UsersharePath(std::string_view file);

// The paths of the shares of a Samba configuration ("path = ..." or its other name "directory"),
// section [global] left out; a path with a substitution ("%U") names no one folder and is left
// out too. Quotes around a value are dropped; a line ending in a backslash goes on on the next.
std::vector<std::string> SmbConfPaths(std::string_view file);

// The exported folders of an NFS exports table: the first field of each line that is not a
// comment, quoted ("/srv/my clips") or with "\040"-style octal escapes; a line ending in a
// backslash goes on on the next (its rest are clients, not folders).
std::vector<std::string> ExportsPaths(std::string_view file);

}  // namespace filetreeshares
