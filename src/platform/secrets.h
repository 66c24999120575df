#pragma once
// Protection of stored secrets (the console password): the desktop's keyring where a freedesktop Secret
// Service answers on the session bus (libsecret), the settings then holding only a marker that names the
// keyring's item; elsewhere libsodium secretbox with a per-user key file (mode 0600 in a 0700 folder under
// $XDG_DATA_HOME/Tessaly/).
#include <string>

namespace platform::secrets {

// A printable token ("sbox1:" + base64 of nonce and ciphertext); "" when protection failed.
std::string Protect(const std::string& plain);
// The plain text of a token; a value without the token prefix is returned as it stands (plain values from
// older or hand-edited stores are accepted). ok is false when a token cannot be opened.
std::string Unprotect(const std::string& stored, bool* ok = nullptr);
bool IsProtected(const std::string& stored);

// The desktop's keyring, one item per marker id ("keyring1:" and 16 hexadecimal digits in the settings).
namespace keyring {
enum class Result { kDone, kNotFound, kUnavailable };
// Stores (or replaces) the secret of an id under a label the keyring's own tools show.
Result Store(const std::string& id, const std::string& label, const std::string& plain);
Result Lookup(const std::string& id, std::string& plain);
Result Remove(const std::string& id);
}  // namespace keyring

bool IsKeyringMarker(const std::string& stored);
// The keyring id a marker names ("" for any other value).
std::string KeyringId(const std::string& stored);

// The form a password is stored in: a keyring marker when the keyring took it (the id of `previous` is kept
// when that is a marker, so its item is replaced rather than joined by another), else the sealed token; ""
// when neither could keep it. `label` names the item in the keyring.
std::string StoredForm(const std::string& plain, const std::string& previous, const std::string& label);
// The password of a stored value of any form: a marker is looked up in the keyring, a token opened, a plain
// value taken as it stands. ok is false when the value could not be opened (the keyring does not answer or
// lost the item; the key of a token is gone).
std::string OpenStored(const std::string& stored, bool* ok = nullptr);

}  // namespace platform::secrets
