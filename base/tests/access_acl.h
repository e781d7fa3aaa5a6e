// Test helper: gives a file or folder an access ACL, or a folder a default ACL, as setfacl does,
// through libacl.
#pragma once

#include <sys/acl.h>

#include <cerrno>
#include <string>

// Sets the ACL the text gives in full ("u::rwx,u:61100:rwx,g::---,m::rwx,o::---", numeric ids
// taken as they are): 0, or the errno of the step that failed (ENOTSUP where the file system keeps
// no ACLs).
inline int setAclOfType(const std::string& path, acl_type_t type, const std::string& text) {
  acl_t acl = acl_from_text(text.c_str());
  if (!acl) return errno ? errno : EINVAL;
  const int rc = acl_set_file(path.c_str(), type, acl);
  const int err = errno;
  acl_free(acl);
  return rc == 0 ? 0 : err;
}
inline int setAccessAcl(const std::string& path, const std::string& text) {
  return setAclOfType(path, ACL_TYPE_ACCESS, text);
}
// The same for the default ACL of a folder (what a file or folder made in it gets).
inline int setDefaultAcl(const std::string& path, const std::string& text) {
  return setAclOfType(path, ACL_TYPE_DEFAULT, text);
}
