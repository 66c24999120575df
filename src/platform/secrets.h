#pragma once
// Protection of stored secrets (the console password): libsodium secretbox with a per-user key file
// (mode 0600 in a 0700 folder under $XDG_DATA_HOME/Tessaly/).
#include <string>

namespace platform::secrets {

// A printable token ("sbox1:" + base64 of nonce and ciphertext); "" when protection failed.
std::string Protect(const std::string& plain);
// The plain text of a token; a value without the token prefix is returned as it stands (plain values from
// older or hand-edited stores are accepted). ok is false when a token cannot be opened.
std::string Unprotect(const std::string& stored, bool* ok = nullptr);
bool IsProtected(const std::string& stored);

}  // namespace platform::secrets
